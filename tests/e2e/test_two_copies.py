"""Two copies of the program side by side: the host registers with the local server and reports its ID
and password to its starter, the technician's copy shows its main window, and both quit cleanly and leave
nothing behind."""
import os
import unittest

from copies import PROGRAM, Run, poll


@unittest.skipUnless(PROGRAM and os.access(PROGRAM, os.X_OK), "KN_PROGRAM names no built program")
class TwoCopiesTest(unittest.TestCase):
    def test_host_registers_both_run_and_quit_cleanly(self):
        run = Run()
        self.addCleanup(lambda: run.folder and run.stop())
        host = run.host.wait_for_access()
        tech = run.tech.wait_for_access()
        for access in (host, tech):
            self.assertRegex(access["id"], r"^\d{9}$")
            # Eight characters in two groups of four, as the main window shows it.
            self.assertRegex(access["password"], r"^[0-9A-Z]{4}-[0-9A-Z]{4}$")
        self.assertNotEqual(host["id"], tech["id"])
        poll("the host's registration", lambda: run.server.registered(host["id"]))
        poll("the technician's main window", run.tech_display.shows_window)
        poll("the host's xterm", run.host_display.shows_window)
        # The password reaches the starter alone: neither a log nor a settings file holds it.
        for copy, access in ((run.host, host), (run.tech, tech)):
            self.assertNotIn(access["password"], copy.logged())
            for folder, _, files in os.walk(copy.home):
                for name in files:
                    path = os.path.join(folder, name)
                    if os.path.isfile(path) and not os.path.islink(path):
                        with open(path, "rb") as f:
                            self.assertNotIn(access["password"].encode(), f.read(), path)
        # Both still run: nothing of the other copy disturbed either.
        self.assertIsNone(run.host.process.poll(), run.host.logged())
        self.assertIsNone(run.tech.process.poll(), run.tech.logged())

        folder = run.folder
        statuses = run.stop()
        run.folder = None
        self.assertEqual(statuses, {"host": 0, "technician": 0})
        self.assertEqual(run.left, {})
        self.assertFalse(os.path.exists(folder))
        for display in (run.host_display, run.tech_display):
            self.assertIsNotNone(display.process.poll())
            # Gone, or taken since by another display server on the same number.
            try:
                self.assertNotEqual(os.stat(display.socket).st_ino, display.socket_inode)
            except FileNotFoundError:
                pass
        self.assertIsNotNone(run.server.process.poll())


if __name__ == "__main__":
    unittest.main()
