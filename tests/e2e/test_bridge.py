"""The command bridge from the pages: the program's eight commands, the access decision for service
commands from both windows, and pages that are not ours."""
import http.server
import os
import threading
import unittest

import vzdesktop as vd

# The widget's options as the interface sends them, on a page without the interface (so that the
# interface's own widget code does not resize or move it while a test looks).
WIDGET = {"label": "widget", "url": vd.BLANK_PAGE, "title": "VeziriVivur", "width": 200, "height": 40, "x": 40,
          "y": 40, "decorations": False, "transparent": True, "alwaysOnTop": True, "skipTaskbar": True,
          "focus": False, "resizable": False, "shadow": False}

# From a page that is not ours, calls that would show if they ran: hide the main window, resize it,
# and a program command.
FOREIGN_CALLS_JS = r"""
const done = arguments[0];
const call = (cmd, args) => fetch("vzipc://localhost/" + encodeURIComponent(cmd), {
  method: "POST", headers: {"Content-Type": "application/json"}, body: JSON.stringify(args)})
  .then(async (r) => ({status: r.status, text: await r.text()}), (e) => ({error: String(e)}));
Promise.all([
  call("plugin:window|hide", {label: "main"}),
  call("plugin:window|set_size", {label: "main", value: {Logical: {width: 390, height: 510}}}),
  call("list_local_models", {}),
  call("plugin:vz-channel|fetch", {}),
]).then((r) => done({results: r, label: window.__VZ_LABEL__ === undefined ? null : window.__VZ_LABEL__}));
"""


class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"<!doctype html><title>elsewhere</title><p>not the program's page</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *a):
        pass


class Bridge(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = vd.Desktop("bridge")
        cls.addClassCleanup(cls.desktop.close)
        models = cls.desktop.models_dir()
        os.makedirs(models)
        os.makedirs(os.path.join(models, "folder.bin"))
        for name in ("ggml-base.bin", "notes.txt", "ggml-small.part", "LOUD.BIN", ".bin"):
            open(os.path.join(models, name), "w").close()
        cls.s = cls.desktop.open(name="main")
        cls.s.wait_loaded()
        # The shell alone: the interface's own calls and windows stay out of the way.
        cls.s.blank_page()


    def error_of(self, cmd, args=None):
        r = self.s.invoke_raw(cmd, args)
        self.assertIn("err", r, "%s answered %r" % (cmd, r))
        return r["err"]

    def test_the_eight_commands_answer(self):
        s = self.s
        self.assertEqual(sorted(s.invoke("list_local_models")), [".bin", "folder.bin", "ggml-base.bin"])
        self.assertEqual(s.invoke("model_path", {"name": "../x/ggml-base.bin"}),
                         os.path.join(self.desktop.models_dir(), "ggml-base.bin"))
        self.assertEqual(self.error_of("model_path", {"name": ".."}), "invalid model name")
        self.assertEqual(self.error_of("model_path"),
                         "invalid args `name` for command `model_path`: command model_path missing required key name")
        self.assertEqual(s.invoke("current_level"), 0)
        # No sound server on this desktop.
        self.assertEqual(self.error_of("start_recording"), "no input device")
        self.assertEqual(self.error_of("stop_recording"), "not recording")
        self.assertEqual(self.error_of("transcribe_samples", {"modelPath": "/m.bin"}),
                         "invalid args `samples` for command `transcribe_samples`: "
                         "command transcribe_samples missing required key samples")
        self.assertEqual(self.error_of("inject_text", {"text": "x", "restoreDelayMs": -1}),
                         "invalid args `restoreDelayMs` for command `inject_text`: "
                         "invalid value: integer `-1`, expected u64")
        self.assertEqual(self.error_of("download_model", {"url": "https://huggingface.co/x.bin"}),
                         "invalid args `file` for command `download_model`: "
                         "command download_model missing required key file")

    def test_the_app_and_path_services(self):
        s = self.s
        self.assertEqual(s.invoke("plugin:app|identifier"), vd.identifier())
        self.assertEqual(s.invoke("plugin:app|supports_multiple_windows"), True)
        self.assertEqual(s.invoke("plugin:path|resolve_directory", {"directory": "appData", "path": "models"}),
                         os.path.dirname(self.desktop.models_dir()) + "/models")
        self.assertEqual(s.invoke("plugin:path|join", {"paths": ["/a", "b/../c", "d.bin"]}), "/a/c/d.bin")
        self.assertEqual(s.invoke("plugin:path|basename", {"path": "/a/c/d.bin", "ext": "bin"}), "d")
        self.assertEqual(self.error_of("plugin:path|resolve_directory", {"directory": "elsewhere"}),
                         "unknown base directory `elsewhere`")
        self.assertEqual(self.error_of("plugin:window|activity_name", {"label": "main"}),
                         "plugin:window|activity_name is not supported on Linux")
        self.assertEqual(self.error_of("plugin:window|hide", {"label": "nobody"}), "no window with the label `nobody`")
        self.assertEqual(self.error_of("plugin:window|hide"),
                         "invalid args `label` for command `hide`: command hide missing required key label")

    def test_names_that_are_not_commands(self):
        for name in ("Start_recording", "start_recording ", "list_local_model", "", "start_recording\u0000"):
            self.assertEqual(self.error_of(name), "Command %s not found" % name)
        # A service name without a listed command is the access rules' to refuse.
        for name in ("plugin:", "plugin:window", "plugin:window|"):
            self.assertEqual(self.error_of(name), "command %s is not allowed" % name)

    def test_service_commands_are_decided_for_each_window(self):
        s = self.s
        s.without_window("widget")
        s.invoke("plugin:webview|create_webview_window", {"options": WIDGET})
        main = s.window_handle()
        widget = s.switch_to_label("widget")
        s.wait_loaded()
        for handle, label in ((main, "main"), (widget, "widget")):
            s.switch_to(handle)
            self.assertEqual(s.execute("return window.__VZ_LABEL__;"), label)
            for key in ("plugin:window|maximize", "plugin:global-shortcut|unregister_all", "plugin:window|Hide",
                        "plugin:Window|hide", "plugin:nothing|at_all", "plugin:store|nope"):
                self.assertEqual(self.error_of(key, {"label": "main"}), "command %s is not allowed" % key)
            # Admitted, and answered by the service.
            self.assertEqual(s.invoke("plugin:window|is_visible", {"label": "main"}), True)
            self.assertEqual(s.invoke("plugin:app|name"), "VeziriVivur")
            self.assertEqual(self.error_of("plugin:menu|new"), "plugin:menu|new is not supported on Linux")
            # Listed keys of the other services reach them (or their stand-ins): whatever they
            # answer, it is not the refusal.
            for key, args in (("plugin:store|get_store", {"path": "vz-test.json"}), ("plugin:fs|scope-app-index", {}),
                              ("plugin:deep-link|get_current", {})):
                self.assertNotEqual(s.invoke_raw(key, args).get("err"), "command %s is not allowed" % key)
        s.switch_to(main)

    def test_a_page_that_is_not_ours_can_call_nothing(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        s = self.s
        before = s.invoke("plugin:window|inner_size", {"label": "main"})
        try:
            for url in ("http://127.0.0.1:%d/" % server.server_address[1],
                        "data:text/html,<title>data</title><p>a data page</p>"):
                s.navigate(url)
                s.wait_loaded()
                out = s.execute_async(FOREIGN_CALLS_JS)
                self.assertIsNone(out["label"], "our scripts ran in " + url)
                for r in out["results"]:
                    # The page cannot read an answer for our pages; nothing else reaches it either.
                    self.assertIn("error", r, url)
                s.screenshot("foreign-" + url.split(":")[0])
        finally:
            server.shutdown()
            server.server_close()
            s.blank_page()
        # None of those calls ran.
        self.assertEqual(s.invoke("plugin:window|is_visible", {"label": "main"}), True)
        self.assertEqual(s.invoke("plugin:window|inner_size", {"label": "main"}), before)
        self.assertEqual(s.execute("return window.__VZ_LABEL__;"), "main")


if __name__ == "__main__":
    unittest.main(verbosity=2)
