import { invoke } from "../shell";
import type { Source } from "../state/appStore";
import { transcribeCloud } from "./cloud";

export async function startRecording(): Promise<void> {
  await invoke("start_recording");
}

/**
 * The recording as 16 kHz mono samples. Kept as plain numbers: each arrives as the shortest
 * text of a 32-bit float, and goes back out to the recogniser in that same short form.
 * A sample that was not finite arrives as null and becomes 0.
 */
export async function stopRecording(): Promise<number[]> {
  const samples = await invoke<(number | null)[]>("stop_recording");
  return samples.map((x) => (typeof x === "number" ? x : 0));
}

export async function currentLevel(): Promise<number> {
  try {
    const level = await invoke<unknown>("current_level");
    return typeof level === "number" ? level : 0;
  } catch {
    return 0;
  }
}

export async function listLocalModels(): Promise<string[]> {
  try {
    const names = await invoke<unknown>("list_local_models");
    return Array.isArray(names) ? names.filter((n): n is string => typeof n === "string") : [];
  } catch {
    return [];
  }
}

export function getModelPath(name: string): Promise<string> {
  return invoke<string>("model_path", { name });
}

/** Fetches a model file into the models folder; answers its path. */
export function downloadModelFile(url: string, file: string): Promise<string> {
  return invoke<string>("download_model", { url, file });
}

export async function injectText(text: string, restoreDelayMs: number): Promise<void> {
  await invoke("inject_text", { text, restoreDelayMs });
}

export interface TranscribeRequest {
  samples: number[];
  cloud: boolean;
  modelName: string;
  language: string;
}

export interface TranscribeResult {
  text: string;
  source: Source;
}

/** Routes a recording to the maker's service or to the local recogniser. */
export async function transcribeAudio(request: TranscribeRequest): Promise<TranscribeResult> {
  const language = request.language === "auto" ? undefined : request.language;
  if (request.cloud) {
    return { text: await transcribeCloud(request.samples, language), source: "Cloud" };
  }
  const modelPath = await getModelPath(request.modelName);
  const args: Record<string, unknown> = { samples: request.samples, modelPath };
  if (language !== undefined) args.language = language;
  const text = await invoke<string>("transcribe_samples", args);
  return { text, source: "Local" };
}
