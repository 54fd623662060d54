"""The History's CSV export and the Dictionary's JSON export in the real program: each lands in
the user's download folder as a file with exactly the bytes the export must hold; a later export
gets a numbered name and leaves the earlier files (and any file of the user's) as they were;
downloads that our pages did not make are refused."""
import csv
import http.server
import io
import os
import threading
import unittest

import screens_fixtures as sf
import vzdesktop as vd

HISTORY = [
    {"text": 'She said "ship it, now"\nthen left,  twice', "at": 1718000000123, "durationMs": 1250,
     "wordCount": 8, "source": "Cloud", "id": "tx-lx1-3"},
    {"text": "Grüße aus Köln — naïve café ✓", "at": 1717999000007, "durationMs": 1450, "wordCount": 6,
     "source": "Local", "id": "tx-lx1-2"},
    {"text": "plain", "at": 946684800000, "durationMs": 0, "wordCount": 1, "source": "Local", "id": "tx-lx1-1"},
]

DICTIONARY = [
    {"spoken": "web hook", "replacement": "WebHook"},
    {"spoken": "quote \"this\"", "replacement": "back\\slash\tand tab", "note": {"from": "import", "tags": ["a", "b"]}},
    {"spoken": "über", "replacement": "Über ✓"},
]


def record(history=(), dictionary=()):
    return {"settings": {"showWidget": False}, "history": list(history), "dictionary": list(dictionary),
            "customInstructions": ""}


def read(path):
    with open(path, "rb") as f:
        return f.read()


class HistoryExport(unittest.TestCase):
    def test_the_csv_lands_in_the_download_folder_and_a_second_one_gets_a_free_number(self):
        with vd.Desktop("screens-history") as d:
            # A folder of the user's settings that does not exist yet, with a space and a non-ASCII letter.
            sf.write_user_dirs(d, "$HOME/Saved files ü")
            folder = os.path.join(d.home, "Saved files ü")
            s = d.open(name="main")
            sf.start_with_record(s, record(HISTORY, DICTIONARY))
            sf.open_tab(s, "History")
            # The export holds every entry whatever the search shows.
            s.find("input[aria-label='Search transcriptions']").send_keys("no entry has this")
            vd.wait_for(lambda: "No transcriptions." in s.find("main").text(), 30, "the empty search")
            sf.button_with_text(s, "CSV").click()

            first = os.path.join(folder, sf.HISTORY_CSV)
            expected = sf.history_csv(HISTORY)
            self.assertEqual(sf.wait_for_file(first, expected), expected)
            # Read back by a CSV reader: one record per entry, the text one field.
            rows = list(csv.reader(io.StringIO(expected.decode("utf-8"), newline="")))
            self.assertEqual([r[4] for r in rows[1:]], [e["text"] for e in HISTORY])
            self.assertEqual(rows[1][0], "2024-06-10T06:13:20.123Z")
            s.screenshot("history-searched")

            # The user's own file under the next name is left alone; the export takes the one after.
            mine = os.path.join(folder, "vezirivivur-history (1).csv")
            with open(mine, "wb") as f:
                f.write(b"the user's own file\n")
            before = os.stat(first)
            s.find("input[aria-label='Search transcriptions']").send_keys("\ue003" * 40)  # backspaces
            vd.wait_for(lambda: len(s.find_all("ul[aria-label=Transcriptions] > li")) == 3, 30, "all entries")
            s.screenshot("history")
            s.find_all("button[aria-label=Delete]")[0].click()
            vd.wait_for(lambda: len(s.find_all("ul[aria-label=Transcriptions] > li")) == 2, 30, "the deletion")
            sf.button_with_text(s, "CSV").click()

            second = os.path.join(folder, "vezirivivur-history (2).csv")
            expected2 = sf.history_csv(HISTORY[1:])
            self.assertEqual(sf.wait_for_file(second, expected2), expected2)
            self.assertEqual(read(first), expected)
            after = os.stat(first)
            self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns))
            self.assertEqual(read(mine), b"the user's own file\n")
            self.assertEqual(sf.folder_listing(folder),
                             sorted([sf.HISTORY_CSV, "vezirivivur-history (1).csv", "vezirivivur-history (2).csv"]))

    def test_an_empty_history_exports_the_header_alone(self):
        with vd.Desktop("screens-history-empty") as d:
            s = d.open(name="main")
            sf.start_with_record(s, record())
            sf.open_tab(s, "History")
            vd.wait_for(lambda: "No transcriptions." in s.find("main").text(), 30, "the empty list")
            sf.button_with_text(s, "CSV").click()
            path = os.path.join(d.home, "Downloads", sf.HISTORY_CSV)
            header = b"timestamp,source,words,durationMs,text"
            self.assertEqual(sf.wait_for_file(path, header), header)


class DictionaryExport(unittest.TestCase):
    def test_the_json_lands_in_downloads_without_writing_through_a_link(self):
        with vd.Desktop("screens-dictionary") as d:
            # No folder settings: ~/Downloads, which does not exist yet. A dangling link holds the
            # export's own name there; nothing may be written through it.
            self.assertFalse(os.path.exists(os.path.join(d.config_home, "user-dirs.dirs")))
            folder = os.path.join(d.home, "Downloads")
            os.makedirs(folder)
            elsewhere = os.path.join(d.root, "elsewhere.json")
            os.symlink(elsewhere, os.path.join(folder, sf.DICTIONARY_JSON))
            s = d.open(name="main")
            sf.start_with_record(s, record(HISTORY, DICTIONARY))
            sf.open_tab(s, "Dictionary")
            s.screenshot("dictionary")
            sf.button_with_text(s, "Export").click()

            first = os.path.join(folder, "vezirivivur-dictionary (1).json")
            expected = sf.dictionary_json(DICTIONARY)
            self.assertEqual(sf.wait_for_file(first, expected), expected)
            self.assertFalse(os.path.lexists(elsewhere))

            # An entry added through the screen is in the next export, under the next name.
            s.find("input[aria-label=Spoken]").send_keys("  next js ")
            s.find("input[aria-label=Replacement]").send_keys("Next.js\ue007")  # Enter
            vd.wait_for(lambda: "Next.js" in s.find("main table").text(), 30, "the new entry")
            s.screenshot("dictionary-added")
            sf.button_with_text(s, "Export").click()
            second = os.path.join(folder, "vezirivivur-dictionary (2).json")
            expected2 = sf.dictionary_json(DICTIONARY + [{"spoken": "next js", "replacement": "Next.js"}])
            self.assertEqual(sf.wait_for_file(second, expected2), expected2)
            self.assertEqual(read(first), expected)
            self.assertEqual(sf.folder_listing(folder), sorted([sf.DICTIONARY_JSON, "vezirivivur-dictionary (1).json",
                                                                "vezirivivur-dictionary (2).json"]))
            self.assertTrue(os.path.islink(os.path.join(folder, sf.DICTIONARY_JSON)))

    def test_an_empty_dictionary_exports_an_empty_array(self):
        with vd.Desktop("screens-dictionary-empty") as d:
            s = d.open(name="main")
            sf.start_with_record(s, record())
            sf.open_tab(s, "Dictionary")
            vd.wait_for(lambda: "No entries." in s.find("main").text(), 30, "the empty list")
            sf.button_with_text(s, "Export").click()
            path = os.path.join(d.home, "Downloads", sf.DICTIONARY_JSON)
            self.assertEqual(sf.wait_for_file(path, b"[]"), b"[]")


class ForeignPage(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        body = b"<!doctype html><title>elsewhere</title><p>not the program's page</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


# A download of data held in memory, made the way the screens make theirs.
OFFER_JS = r"""
const [name, href] = arguments;
const url = href || URL.createObjectURL(new Blob(["offered by " + location.href], {type: "text/plain"}));
const a = document.createElement("a");
a.href = url;
a.download = name;
a.click();
"""


class RefusedDownloads(unittest.TestCase):
    def test_only_our_pages_own_data_is_saved(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ForeignPage)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        with vd.Desktop("screens-refused") as d:
            s = d.open(name="main")
            s.wait_loaded()
            folder = os.path.join(d.home, "Downloads")
            cases = [
                # A page that is not ours offers data of its own, under a name that would leave the folder.
                ("http://127.0.0.1:%d/" % server.server_address[1], "../../.profile", None, "blob:http://127.0.0.1"),
                # Our page, asked to save an address instead of data it made.
                ("vz://localhost/", "page.html", "vz://localhost/index.html", "vz://localhost/index.html"),
            ]
            for n, (page, name, href, refused_uri) in enumerate(cases, 1):
                s.navigate(page)
                s.wait_loaded()
                s.execute(OFFER_JS, name, href)
                vd.wait_for(lambda: sf.program_log(d).count("download refused") >= n, 20, "the refusal of " + page)
                self.assertIn("download refused: not offered by a page of ours: " + refused_uri, sf.program_log(d))
            # Nothing was written anywhere under the home folder (nor beside it).
            written = [os.path.join(r, f) for r, _, files in os.walk(d.root) for f in files
                       if "profile" in f or f.startswith("page")]
            self.assertEqual(written, [])
            self.assertFalse(os.path.exists(folder) and os.listdir(folder))

            # The program's own export still works afterwards, with a name made safe.
            s.navigate("vz://localhost/")
            s.wait_loaded()
            s.execute(OFFER_JS, "../../escape.txt", None)
            path = os.path.join(folder, "escape.txt")
            self.assertEqual(sf.wait_for_file(path, b"offered by vz://localhost/"), b"offered by vz://localhost/")
            self.assertFalse(os.path.exists(os.path.join(d.root, "escape.txt")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
