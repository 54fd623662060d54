import { authToken, platformBase } from "../state/coreConfig";
import { trimWhite } from "../state/whitespace";
import { failureText } from "../shell";
import { redactToken } from "./failure";

const PROVIDER = "groq";
const TRANSCRIBE_MODEL = "whisper-large-v3-turbo";
const CLEANUP_MODEL = "llama-3.3-70b-versatile";

export const NO_ACCOUNT_MESSAGE =
  "No account is connected. Cloud transcription needs a connected account: sign in from Settings.";
export const NOT_A_TRANSCRIPT_MESSAGE = "Cloud transcription answered with something that is not a text.";

/** 16-bit mono PCM in a 44-byte RIFF header, built in one buffer. */
export function encodeWav(samples: ArrayLike<number>, sampleRate = 16000): Blob {
  const n = samples.length;
  const buffer = new ArrayBuffer(44 + 2 * n);
  const view = new DataView(buffer);
  const ascii = (offset: number, text: string) => {
    for (let i = 0; i < text.length; i++) view.setUint8(offset + i, text.charCodeAt(i));
  };
  ascii(0, "RIFF");
  view.setUint32(4, 36 + 2 * n, true);
  ascii(8, "WAVE");
  ascii(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, 2 * sampleRate, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, "data");
  view.setUint32(40, 2 * n, true);
  for (let i = 0; i < n; i++) {
    const raw = samples[i];
    const x = Number.isNaN(raw) ? 0 : Math.max(-1, Math.min(1, raw));
    view.setInt16(44 + 2 * i, Math.trunc(x < 0 ? x * 32768 : x * 32767), true);
  }
  return new Blob([buffer], { type: "audio/wav" });
}

/** Sends the recording to the maker's service; `language` is left to the service when absent. */
export async function transcribeCloud(samples: ArrayLike<number>, language?: string | null): Promise<string> {
  const token = authToken();
  if (!token) throw new Error(NO_ACCOUNT_MESSAGE);
  const form = new FormData();
  form.append("provider", PROVIDER);
  form.append("model", TRANSCRIBE_MODEL);
  form.append("file", encodeWav(samples), "audio.wav");
  if (language) form.append("language", language);
  const base = platformBase();
  let response: Response;
  try {
    response = await fetch(base + "/api/proxy/transcribe", {
      method: "POST",
      headers: { Authorization: "Bearer " + token },
      body: form,
    });
  } catch (failure) {
    const text = redactToken(failureText(failure), token);
    console.error("[VOICE] transcribe fetch failed:", text);
    throw new Error(`Can't reach ${base} to transcribe (${text}). Check your connection and try again.`, {
      cause: failure,
    });
  }
  if (!response.ok) throw new Error(`Cloud transcription failed (${response.status}).`);
  const body: unknown = await response.json();
  const text = (body as { text?: unknown } | null)?.text;
  if (text == null) return "";
  // Anything else would be pasted as its string form, such as "[object Object]".
  if (typeof text !== "string") throw new TypeError(NOT_A_TRANSCRIPT_MESSAGE);
  return text;
}

/** Has the service follow the user's instructions on the text; any non-answer keeps the text. */
export async function cleanupText(text: string, instructions: string): Promise<string> {
  const token = authToken();
  if (!token) return text;
  const response = await fetch(platformBase() + "/api/proxy", {
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: "Bearer " + token },
    body: JSON.stringify({
      provider: PROVIDER,
      model: CLEANUP_MODEL,
      payload: {
        model: CLEANUP_MODEL,
        messages: [
          { role: "system", content: instructions },
          { role: "user", content: text },
        ],
      },
    }),
  });
  if (!response.ok) return text;
  const body = (await response.json()) as { choices?: { message?: { content?: unknown } }[] } | null;
  const content = body?.choices?.[0]?.message?.content;
  if (content == null) return text;
  if (typeof content !== "string") throw new TypeError("clean-up answer content is not text");
  const cleaned = trimWhite(content);
  return cleaned === "" ? text : cleaned;
}
