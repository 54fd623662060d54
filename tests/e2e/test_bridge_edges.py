"""The bridge against requests a careful page would never send: event payloads that are not JSON,
a window that closes itself from its own call, and a large body."""
import json
import unittest

import vzdesktop as vd

# Bodies whose "payload" is script text rather than JSON. Each would run in the listener's page
# if it were passed on as it stands.
SCRIPT_PAYLOADS = [
    '{"event":"vz-edges:ping","payload":document.title="taken"}',
    '{"event":"vz-edges:ping","payload":[window.__vzEdgesRan=1]}',
    '{"event":"vz-edges:ping","payload":{"a":(window.__vzEdgesRan=2)}}',
]


class BridgeReview(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = vd.Desktop("bridge-edges")
        cls.addClassCleanup(cls.desktop.close)
        cls.s = cls.desktop.open(name="main")
        cls.s.wait_loaded()
        cls.s.blank_page()

    def test_an_event_payload_that_is_not_json_is_refused_and_runs_nowhere(self):
        s = self.s
        title = s.title()
        channel = s.new_channel()
        s.invoke("plugin:event|listen", {"event": "vz-edges:ping", "handler": {"__vzChannel": channel}})
        for body in SCRIPT_PAYLOADS:
            for command in ("plugin:event|emit", "plugin:event|emit_to"):
                raw = body if command.endswith("emit") else body.replace('{"event"', '{"target":"main","event"', 1)
                r = s.invoke_raw(command, raw)
                self.assertIn("err", r, "%s took %s" % (command, raw))
                self.assertTrue(r["err"].startswith("invalid args `payload` for command `%s`: "
                                                    % command.split("|")[1]), r["err"])
        # A good event still arrives, after everything sent before it: none of those reached the page.
        s.invoke("plugin:event|emit", {"event": "vz-edges:ping", "payload": {"n": 1}})
        vd.wait_for(lambda: s.channel_messages(channel), 30, "the good event")
        got = s.channel_messages(channel)
        self.assertEqual([m["payload"] for m in got], [{"n": 1}])
        self.assertEqual(s.title(), title)
        self.assertIsNone(s.execute("return window.__vzEdgesRan === undefined ? null : window.__vzEdgesRan;"))

    def test_a_window_that_closes_itself_gets_its_answer_and_the_program_goes_on(self):
        s = self.s
        main = s.window_handle()
        s.without_window("widget")
        s.invoke("plugin:webview|create_webview_window",
                 {"options": {"label": "widget", "url": vd.BLANK_PAGE, "width": 200, "height": 120}})
        s.switch_to_label("widget")
        s.wait_loaded()
        # The answer to this call is finished after its own web view has gone.
        s.execute("fetch('vzipc://localhost/' + encodeURIComponent('plugin:window|close'), "
                  "{method: 'POST', body: JSON.stringify({label: 'widget'})}); return null;")
        s.switch_to(main)
        vd.wait_for(lambda: "widget" not in s.invoke("plugin:window|get_all_windows"), 20, "the window to close")
        self.assertEqual(s.invoke("plugin:app|name"), "VeziriVivur")
        self.assertTrue(self.desktop.program_pids())

    def test_a_large_body_is_read_whole(self):
        # 24 MiB of arguments: the command sees every byte (the key sits at the end, after the bulk).
        s = self.s
        r = s.execute_async(r"""
const done = arguments[0];
const body = '{"bulk":"' + 'x'.repeat(24 * 1024 * 1024) + '","name":"../deep/ggml-end.bin"}';
fetch("vzipc://localhost/model_path", {method: "POST", body})
  .then(async (r) => done({status: r.status, text: await r.text()}), (e) => done({error: String(e)}));
""")
        self.assertEqual(r.get("status"), 200, r)
        self.assertTrue(json.loads(r["text"]).endswith("/ggml-end.bin"), r)


if __name__ == "__main__":
    unittest.main(verbosity=2)
