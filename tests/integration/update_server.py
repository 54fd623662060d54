"""A loopback HTTPS update server for the updater's tests, driven over standard input.

Started as `python3 update_server.py`, it makes a test CA and prints one JSON line
{"port": N, "ca": "<PEM file of the CA>"}. Then each JSON line on standard input is a command,
answered with one JSON line:
  {"op": "route", "path": P, "status": 200, "body": TEXT | "body_file": FILE,
   "close_after": N, "gate": NAME, "gate_after": N, "hold": NAME, "pace": S, "piece": N,
   "endless": true}                     answer P with that body (the file is read now);
                                        close_after: send N bytes of a full Content-Length;
                                        gate: hold the body (after its first gate_after bytes)
                                        until "release" names the gate;
                                        hold: send nothing at all until the release;
                                        pace: sleep S seconds after each piece of N bytes;
                                        endless: a body that never ends
  {"op": "release", "gate": NAME}       let a gated answer go
  {"op": "requests"}                    {"paths": [every request path so far, in order]}
  {"op": "endless_sent"}                {"bytes": what endless answers have written so far}
End of input stops the server."""
import json
import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from https_fixture import HttpsServer, TestCA  # noqa: E402


def main():
    ca = TestCA("VeziriVivur Update Test Root")
    server = HttpsServer(ca)
    gates = {}

    def gate(name):
        if name not in gates:
            gates[name] = threading.Event()
        return gates[name]

    print(json.dumps({"port": server.port, "ca": ca.cert}), flush=True)
    try:
        for line in sys.stdin:
            if not line.strip():
                continue
            cmd = json.loads(line)
            op = cmd.get("op")
            if op == "route":
                if "body_file" in cmd:
                    with open(cmd["body_file"], "rb") as f:
                        body = f.read()
                else:
                    body = cmd.get("body", "").encode()
                kw = {"body": body, "status": cmd.get("status", 200)}
                if cmd.get("close_after") is not None:
                    kw["close_after"] = cmd["close_after"]
                if cmd.get("gate"):
                    kw["gate"] = (cmd.get("gate_after", 0), gate(cmd["gate"]), 600)
                if cmd.get("hold"):
                    kw["hold"] = (gate(cmd["hold"]), 600)
                for key in ("pace", "piece", "endless"):
                    if cmd.get(key) is not None:
                        kw[key] = cmd[key]
                server.route(cmd["path"], **kw)
                answer = {"ok": True}
            elif op == "release":
                gate(cmd["gate"]).set()
                answer = {"ok": True}
            elif op == "requests":
                answer = {"ok": True, "paths": [r["path"] for r in server.all_requests()]}
            elif op == "endless_sent":
                with server.lock:
                    answer = {"ok": True, "bytes": server.endless_sent}
            else:
                answer = {"ok": False, "error": "unknown op %r" % op}
            print(json.dumps(answer), flush=True)
    finally:
        for event in gates.values():
            event.set()
        server.close()
        ca.cleanup()


if __name__ == "__main__":
    main()
