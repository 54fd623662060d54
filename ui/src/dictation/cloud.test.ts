// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { configureCore } from "../state/coreConfig";
import { fakeFetch, json } from "../test/fakeFetch";
import { NO_ACCOUNT_MESSAGE, NOT_A_TRANSCRIPT_MESSAGE, cleanupText, encodeWav, transcribeCloud } from "./cloud";

const TOKEN = "tok-secret-123";
let token: string | null = TOKEN;

beforeEach(() => {
  token = TOKEN;
  configureCore({ platformUrl: "https://svc.test/", getAuthToken: () => token });
});
afterEach(() => {
  vi.unstubAllGlobals();
});

async function bytes(blob: Blob): Promise<DataView> {
  return new DataView(await blob.arrayBuffer());
}

function ascii(view: DataView, offset: number, length: number): string {
  return String.fromCharCode(...Array.from({ length }, (_, i) => view.getUint8(offset + i)));
}

describe("encodeWav", () => {
  it("writes a 44-byte header for an empty recording", async () => {
    const wav = encodeWav([]);
    expect(wav.type).toBe("audio/wav");
    const v = await bytes(wav);
    expect(v.byteLength).toBe(44);
    expect([ascii(v, 0, 4), ascii(v, 8, 4), ascii(v, 12, 4), ascii(v, 36, 4)]).toEqual(["RIFF", "WAVE", "fmt ", "data"]);
    expect(v.getUint32(4, true)).toBe(36);
    expect(v.getUint32(40, true)).toBe(0);
    expect([v.getUint32(16, true), v.getUint16(20, true), v.getUint16(22, true)]).toEqual([16, 1, 1]);
    expect([v.getUint32(24, true), v.getUint32(28, true), v.getUint16(32, true), v.getUint16(34, true)]).toEqual([16000, 32000, 2, 16]);
  });

  it("scales, clamps and truncates each sample toward zero", async () => {
    const input = [0, 1, -1, 0.5, -0.5, 2, -7, NaN, 0.99999, -0.00002, 1e-9, Infinity, -Infinity];
    const v = await bytes(encodeWav(Float32Array.from(input)));
    expect(v.byteLength).toBe(44 + 2 * input.length);
    expect(v.getUint32(4, true)).toBe(36 + 2 * input.length);
    expect(v.getUint32(40, true)).toBe(2 * input.length);
    const out = input.map((_, i) => v.getInt16(44 + 2 * i, true));
    expect(out).toEqual([0, 32767, -32768, 16383, -16384, 32767, -32768, 0, 32766, 0, 0, 32767, -32768]);
  });

  it("takes the sample rate into both rate fields", async () => {
    const v = await bytes(encodeWav([0], 8000));
    expect([v.getUint32(24, true), v.getUint32(28, true)]).toEqual([8000, 16000]);
  });
});

describe("transcribeCloud", () => {
  it("posts the form with three parts when no language is given", async () => {
    const seen = fakeFetch(() => json({ text: "hello" }));
    await expect(transcribeCloud([0.5, -0.5])).resolves.toBe("hello");
    expect(seen).toHaveLength(1);
    const req = seen[0];
    expect(req.url).toBe("https://svc.test/api/proxy/transcribe");
    expect(req.method).toBe("POST");
    expect(req.headers.get("Authorization")).toBe("Bearer " + TOKEN);
    // The web view sets the multipart type with its boundary.
    expect(req.headers.has("Content-Type")).toBe(false);
    const form = req.body as FormData;
    expect([...form.keys()]).toEqual(["provider", "model", "file"]);
    expect(form.get("provider")).toBe("groq");
    expect(form.get("model")).toBe("whisper-large-v3-turbo");
    const file = form.get("file") as File;
    expect(file.name).toBe("audio.wav");
    expect(file.type).toBe("audio/wav");
    const v = new DataView(await file.arrayBuffer());
    expect(v.byteLength).toBe(48);
    expect([v.getInt16(44, true), v.getInt16(46, true)]).toEqual([16383, -16384]);
  });

  it("adds the language as a fourth part when one is given", async () => {
    const seen = fakeFetch(() => json({ text: "hallo" }));
    await transcribeCloud([], "de");
    const form = seen[0].body as FormData;
    expect([...form.keys()]).toEqual(["provider", "model", "file", "language"]);
    expect(form.get("language")).toBe("de");
    await transcribeCloud([], "");
    expect([...(seen[1].body as FormData).keys()]).toEqual(["provider", "model", "file"]);
  });

  it.each([null, ""])("fails before any request without a token (%j)", async (missing) => {
    token = missing;
    const seen = fakeFetch(() => json({ text: "x" }));
    await expect(transcribeCloud([0])).rejects.toThrow(NO_ACCOUNT_MESSAGE);
    expect(seen).toHaveLength(0);
  });

  it.each([401, 404, 500, 302, 204])("fails with the status for an answer of %i", async (status) => {
    fakeFetch(() => new Response(status === 204 ? null : "denied", { status: status === 204 ? 200 : status }));
    if (status === 204) {
      // A 2xx answer without a body is a parse failure, not a status failure.
      await expect(transcribeCloud([0])).rejects.toThrow(SyntaxError);
      return;
    }
    await expect(transcribeCloud([0])).rejects.toThrow(`Cloud transcription failed (${status}).`);
  });

  it("explains a network failure and logs it without the token", async () => {
    fakeFetch(() => {
      throw new TypeError(`connect refused (sent Authorization: Bearer ${TOKEN})`);
    });
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const failure = transcribeCloud([0]);
    await expect(failure).rejects.toThrow(
      "Can't reach https://svc.test to transcribe (connect refused (sent Authorization: Bearer [token])). Check your connection and try again.",
    );
    expect(logged).toHaveBeenCalledTimes(1);
    expect(logged.mock.calls[0][0]).toBe("[VOICE] transcribe fetch failed:");
    expect(JSON.stringify(logged.mock.calls)).not.toContain(TOKEN);
  });

  it.each([
    [{ text: null }, ""],
    [{}, ""],
    [{ text: "  spaced  " }, "  spaced  "],
  ])("reads the text of %j", async (body, want) => {
    fakeFetch(() => json(body));
    await expect(transcribeCloud([0])).resolves.toBe(want);
  });

  it.each([{ text: { words: ["a"] } }, { text: 42 }, { text: ["hello"] }, { text: true }])(
    "fails on a text that is not one: %j",
    async (body) => {
      fakeFetch(() => json(body));
      await expect(transcribeCloud([0])).rejects.toThrow(NOT_A_TRANSCRIPT_MESSAGE);
    },
  );

  it("fails with the parser's message on a body that is not JSON", async () => {
    fakeFetch(() => new Response("<html>", { status: 200 }));
    await expect(transcribeCloud([0])).rejects.toThrow(SyntaxError);
  });
});

describe("cleanupText", () => {
  const answer = (content: unknown, status = 200) => json({ choices: [{ message: { role: "assistant", content } }] }, status);

  it("posts the request body in order with both headers and trims the answer", async () => {
    const seen = fakeFetch(() => answer("\n  Cleaned text.\u00a0\n"));
    await expect(cleanupText("raw text", "  Fix it. ")).resolves.toBe("Cleaned text.");
    const req = seen[0];
    expect(req.url).toBe("https://svc.test/api/proxy");
    expect(req.method).toBe("POST");
    expect(req.headers.get("Content-Type")).toBe("application/json");
    expect(req.headers.get("Authorization")).toBe("Bearer " + TOKEN);
    expect(req.body).toBe(
      '{"provider":"groq","model":"llama-3.3-70b-versatile","payload":{"model":"llama-3.3-70b-versatile",' +
        '"messages":[{"role":"system","content":"  Fix it. "},{"role":"user","content":"raw text"}]}}',
    );
  });

  it.each([
    ["a blank content", () => answer(" \n\t")],
    ["no choices", () => json({})],
    ["empty choices", () => json({ choices: [] })],
    ["no message", () => json({ choices: [{}] })],
    ["a null content", () => answer(null)],
    ["a JSON null body", () => json(null)],
    ["a failed status", () => answer("ignored", 500)],
  ])("keeps the text for %s", async (_name, respond) => {
    fakeFetch(() => respond());
    await expect(cleanupText("as spoken ", "x")).resolves.toBe("as spoken ");
  });

  it("does not read the body of a failed status", async () => {
    fakeFetch(() => new Response("not json", { status: 429 }));
    await expect(cleanupText("keep", "x")).resolves.toBe("keep");
  });

  it.each([
    ["a network failure", () => Promise.reject(new TypeError("offline"))],
    ["a body that is not JSON", () => new Response("oops", { status: 200 })],
    ["a content that is not text", () => answer(42)],
  ])("fails on %s", async (_name, respond) => {
    fakeFetch(() => respond());
    await expect(cleanupText("t", "x")).rejects.toThrow();
  });

  it("makes no request without a token", async () => {
    token = null;
    const seen = fakeFetch(() => answer("changed"));
    await expect(cleanupText("t", "x")).resolves.toBe("t");
    expect(seen).toHaveLength(0);
  });
});
