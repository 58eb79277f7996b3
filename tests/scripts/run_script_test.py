"""scripts/run.sh as a user at a terminal meets it: Ctrl-C (SIGINT to the
whole foreground process group) ends it at whatever step it has reached, and
it builds only what the main job needs before starting the emulator.

The scripts run in a scratch copy of the tree with stand-ins for apt-get,
dpkg-query, sudo and cmake first on PATH and a stand-in emulator, so nothing
is installed or built and the test needs no root. Each stand-in logs its
call; the apt-get stand-in swallows SIGINT and returns 0, as apt-get can."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

SOURCE = os.environ["VESKAR_SOURCE_DIR"]
SCRIPTS = ["run.sh", "build.sh", "setup.sh"]
# Generous for a loaded 2-core machine; the slow step lasts 60 s.
PROMPT_S = 10

# The stand-ins mark the slow step with a shell builtin, not a command: a
# Ctrl-C that lands after a marking child has exited but before the shell
# has reaped it is taken by bash as handled by that child, and the shell
# goes on into its 60 s sleep (on a loaded host that window is wide). The
# marker appears only once the step is in a state Ctrl-C ends.
STANDINS = {
    # Every package is missing, so set-up runs both apt-get steps.
    "dpkg-query": "exit 1",
    "sudo": 'exec "$@"',
    "apt-get": """
if [[ $SLOW_STEP == "apt-get $1" ]]; then
    trap 'kill $sleeper; echo "Operation was interrupted"; exit 0' INT
    sleep 60 &
    sleeper=$!
    : >"$CALLS.slow"
    wait $sleeper
fi""",
    # The page's packages: npm ci would fetch them; the stand-in only leaves
    # the folder the set-up looks for.
    "npm": 'mkdir -p node_modules',
    "cmake": """
if [[ $SLOW_STEP == cmake-build && $1 == --build ]]; then
    : >"$CALLS.slow"
    exec sleep 60
fi""",
}


def write_executable(path, body):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("#!/usr/bin/env bash\n" + f'echo "{os.path.basename(path)} $*" >>"$CALLS"\n' + body + "\n")
    os.chmod(path, 0o755)


class RunScript(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp(prefix="veskar-run-")
        self.addCleanup(shutil.rmtree, self.tree)
        for script in SCRIPTS:
            os.makedirs(os.path.join(self.tree, "scripts"), exist_ok=True)
            shutil.copy(os.path.join(SOURCE, "scripts", script), os.path.join(self.tree, "scripts", script))
        # The page's package manifest and lock file, which set-up installs from.
        os.makedirs(os.path.join(self.tree, "emulator/web"))
        for manifest in ["package.json", "package-lock.json"]:
            shutil.copy(os.path.join(SOURCE, "emulator/web", manifest), os.path.join(self.tree, "emulator/web", manifest))
        for name, body in STANDINS.items():
            write_executable(os.path.join(self.tree, "bin", name), body)
        write_executable(os.path.join(self.tree, "build/host/emulator/rp2350-emu"), "")
        self.calls = os.path.join(self.tree, "calls")

    def start(self, slow_step):
        env = dict(os.environ, CALLS=self.calls, SLOW_STEP=slow_step,
                   PATH=os.path.join(self.tree, "bin") + os.pathsep + os.environ["PATH"])
        # A session of its own, like a terminal's foreground job, with SIGINT
        # at its default whatever this test inherited (bash cannot trap a
        # signal that was ignored when it started).
        # Output to a file: a pipe would stay open as long as any straggler
        # holds it, and the test would wait for that instead of the script.
        self.err = os.path.join(self.tree, "stderr")
        with open(self.err, "w") as err:
            return subprocess.Popen([os.path.join(self.tree, "scripts/run.sh"), "--pty"], env=env,
                                    stdout=subprocess.DEVNULL, stderr=err, start_new_session=True,
                                    preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))

    def stderr(self):
        with open(self.err) as f:
            return f.read()

    def logged(self):
        with open(self.calls) as f:
            return f.read().splitlines()

    def test_without_an_interrupt_it_builds_the_image_and_the_emulator_then_runs_it(self):
        run = self.start("")
        run.wait(timeout=60)
        self.assertEqual(run.returncode, 0, self.stderr())
        calls = self.logged()
        self.assertIn("cmake --build --preset rp2350", calls)
        self.assertIn("npm ci --ignore-scripts --no-audit --no-fund --loglevel=error", calls)
        host_builds = [c for c in calls if c.startswith("cmake --build --preset host")]
        self.assertEqual(host_builds, ["cmake --build --preset host --target rp2350-emu"])
        self.assertEqual(calls[-1], "rp2350-emu --pty build/rp2350/veskar.elf")

    def test_ctrl_c_ends_it_at_the_step_it_reached(self):
        for step in ["apt-get update", "apt-get install", "cmake-build"]:
            with self.subTest(interrupted_during=step):
                if os.path.exists(self.calls):
                    os.remove(self.calls)
                run = self.start(step)
                deadline = time.monotonic() + 60
                while not os.path.exists(self.calls + ".slow"):
                    if run.poll() is not None:
                        self.fail("ended before the slow step: " + self.stderr())
                    self.assertLess(time.monotonic(), deadline, "the slow step never started")
                    time.sleep(0.05)
                os.remove(self.calls + ".slow")
                interrupted = time.monotonic()
                os.killpg(run.pid, signal.SIGINT)
                try:
                    run.wait(timeout=PROMPT_S)
                except subprocess.TimeoutExpired:
                    os.killpg(run.pid, signal.SIGKILL)
                    run.wait()
                    self.fail(f"still running {PROMPT_S} s after Ctrl-C")
                # Stragglers of the stand-ins, if any.
                try:
                    os.killpg(run.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                err = self.stderr()
                self.assertLess(time.monotonic() - interrupted, PROMPT_S)
                self.assertEqual(run.returncode, 130, err)
                self.assertIn("interrupted", err)
                calls = self.logged()
                self.assertFalse([c for c in calls if c.startswith("rp2350-emu")], calls)
                if step.startswith("apt-get"):
                    self.assertFalse([c for c in calls if c.startswith("cmake")], calls)
                if step == "apt-get update":
                    self.assertFalse([c for c in calls if c.startswith("apt-get install")], calls)


if __name__ == "__main__":
    unittest.main()
