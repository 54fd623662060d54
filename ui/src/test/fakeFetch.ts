import { vi } from "vitest";

export interface SeenRequest {
  url: string;
  method: string;
  headers: Headers;
  body: BodyInit | null | undefined;
}

/** Replaces the global fetch; each request is recorded and answered by `answer`. */
export function fakeFetch(answer: (req: SeenRequest) => Response | Promise<Response>) {
  const seen: SeenRequest[] = [];
  const fn = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const req = { url: String(input), method: init?.method ?? "GET", headers: new Headers(init?.headers), body: init?.body };
    seen.push(req);
    return answer(req);
  });
  vi.stubGlobal("fetch", fn);
  return seen;
}

export const json = (value: unknown, status = 200) =>
  new Response(JSON.stringify(value), { status, headers: { "Content-Type": "application/json" } });
