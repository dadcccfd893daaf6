#!/usr/bin/env python3
"""The launcher's progress line on a real console: the launcher (the host build, or the Windows
build under Wine, which gives a program started in a terminal a console) runs in a tmux pane
against the local release server (release_server.py, started by the ctest fixture) and downloads
an archive paced to take about three seconds.

  progress_console_test.py --launcher EXE --state-dir DIR [--wine-prefix PREFIX]

Checks: the pane shows the line ("quorvel-windows.zip  X / Y KiB|MiB  N%  R .../s") while the
download runs; it is redrawn at most four times a second (counted in the raw output of the pane,
host build only: Wine's console repaints on its own); once the launcher has ended, the pane shows
the log lines and no progress line. Exit status 0 when all hold, 1 otherwise, 77 (skipped) when
tmux is missing.
"""

import argparse
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

ASSET = "quorvel-windows.zip"
LINE = re.compile(re.escape(ASSET) + r"  \d+\.\d / \d+\.\d (KiB|MiB)  \d+%  \d+\.\d (KiB|MiB)/s")


def read_env(state):
    values = {}
    with open(os.path.join(state, "endpoints.env")) as f:
        for line in f:
            k, _, v = line.rstrip("\n").partition("=")
            values[k] = v
    return values


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--launcher", required=True)
    p.add_argument("--state-dir", required=True)
    p.add_argument("--wine-prefix")
    args = p.parse_args()
    if not shutil.which("tmux"):
        print("tmux is missing")
        return 77
    env = read_env(args.state_dir)
    files = env["FILES_DIR"]
    name = "progress-%d-%s.zip" % (os.getpid(), "wine" if args.wine_prefix else "host")

    # An archive of 1.5 MiB that does not compress, sent at 512 KiB/s: about three seconds.
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_STORED) as z:
        z.writestr("quorvel.exe", b"new")
        z.writestr("filler.bin", os.urandom(1536 * 1024))
    with open(os.path.join(files, name), "wb") as f:
        f.write(data.getvalue())
    os.makedirs(os.path.join(files, "repos", "progress"), exist_ok=True)
    repo = name[:-4]
    with open(os.path.join(files, "repos", "progress", repo + ".json"), "w") as f:
        f.write('{"tag_name":"v0.2.0","assets":[{"name":"%s","browser_download_url":'
                '"{{BASE}}/paced/512/attachment/%s"}]}' % (ASSET, name))

    work = tempfile.mkdtemp(prefix="quorvel-progress-")
    socket = "quorvel-progress-%d" % os.getpid()
    try:
        install = os.path.join(work, "install")
        os.makedirs(install)
        exe = os.path.join(install, os.path.basename(args.launcher))
        shutil.copy(args.launcher, exe)
        with open(os.path.join(install, "quorvel.exe"), "wb") as f:
            f.write(b"not a program")
        base = "https://localhost:" + env["HTTPS_PORT"]
        launcher = [exe, "-base-url", base, "-repo", "progress/" + repo, "-asset", ASSET]
        variables = {"HTTPS_PROXY": None, "https_proxy": None, "NO_PROXY": None, "no_proxy": None}
        if args.wine_prefix:
            launcher = ["wine"] + launcher
            variables.update(WINEPREFIX=args.wine_prefix, WINEDEBUG="-all")
        else:
            variables.update(SSL_CERT_FILE=env["CA_FILE"])
        settings = " ".join("unset %s;" % k if v is None else "export %s='%s';" % (k, v)
                            for k, v in variables.items())
        go = os.path.join(work, "go")
        raw = os.path.join(work, "raw")
        script = ("%s while [ ! -e '%s' ]; do sleep 0.05; done; %s; echo; echo LAUNCHER-EXIT; "
                  "sleep 120" % (settings, go, " ".join("'%s'" % a for a in launcher)))
        tmux = ["tmux", "-L", socket, "-f", "/dev/null"]
        subprocess.run(tmux + ["new-session", "-d", "-x", "160", "-y", "40", "sh", "-c", script],
                       check=True)
        subprocess.run(tmux + ["pipe-pane", "-o", "cat >> '%s'" % raw], check=True)
        open(go, "w").close()

        seen = False
        screen = ""
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline:
            screen = subprocess.run(tmux + ["capture-pane", "-p"], capture_output=True,
                                    text=True).stdout
            seen = seen or bool(LINE.search(screen))
            if "LAUNCHER-EXIT" in screen:
                break
            time.sleep(0.05)
        failures = []
        if "LAUNCHER-EXIT" not in screen:
            failures.append("the launcher did not end within 90 s")
        if not seen:
            failures.append("no progress line seen while downloading")
        if LINE.search(screen) or (ASSET + "  ") in screen:
            failures.append("the progress line is still on the screen at the end")
        if "update available: v0.1.1 -> v0.2.0" not in screen:
            failures.append("no log line 'update available' on the screen")
        if not args.wine_prefix:
            with open(raw, "rb") as f:
                output = f.read().decode("utf-8", "replace")
            draws = len(re.findall(re.escape(ASSET) + "  ", output))
            # 1.5 MiB at 512 KiB/s: at most 4 draws a second for about 3 s, after the first second.
            if draws == 0 or draws > 4 * 4:
                failures.append("%d drawings of the line for a download of about 3 s" % draws)
        if failures:
            print("\n".join(failures))
            print("--- pane at the end ---\n" + screen)
            return 1
        print("progress line shown and cleared; pane at the end:\n" + screen)
        return 0
    finally:
        subprocess.run(["tmux", "-L", socket, "kill-server"], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
