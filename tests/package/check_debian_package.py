#!/usr/bin/env python3
"""Builds the Debian package of a build folder, checks it with lintian,
installs it with apt, uses every installed command from folders outside the
source tree, and removes (and purges) it again, checking that nothing is left.

    check_debian_package.py --build DIR [--cpack CPACK] --version X.Y [--license FILE] [--python] [--campaign]

--license: the project's licence file, which the package's copyright file
must state in Debian's machine-readable form. --python and --campaign: the
package must hold the Python package and the campaign runner. Exit status 0, 1 with the reason, or 77 (skipped, with the
reason) where this machine does not allow installing: not root, no apt or
dpkg, or a pranvik installed by someone else. One run at a time (a lock);
what this test installed is always removed, and a run killed before that
is cleaned up by the next one."""

import argparse
import fcntl
import glob
import os
import re
import selectors
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time

SKIP = 77
PACKAGE = "pranvik"
LOCK = os.path.join("/run/lock" if os.path.isdir("/run/lock") else tempfile.gettempdir(),
                    "pranvik-debian-package-test.lock")
# Present while the package on this machine is this test's own to remove.
MARK = "/var/tmp/pranvik-debian-package-test.installed"
WORK_PREFIX = "pranvik-debian-package-"
LOCK_WAIT = 900  # seconds for another run to finish
PYTHON = "/usr/bin/python3"
DIST_PACKAGES = "/usr/lib/python3/dist-packages"
WORLD = "/usr/share/pranvik/worlds/room.wld"
EXAMPLES = "/usr/share/pranvik/examples"
COPYRIGHT = "/usr/share/doc/pranvik/copyright"
COPYRIGHT_FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
# The folders of the package's own that removing it must take away.
OWN_FOLDERS = ("/usr/share/pranvik", "/usr/share/doc/pranvik", DIST_PACKAGES + "/pranvik")
# The tools this test needs, with the packages that bring them.
TOOLS = {"apt-get": "apt", "dpkg": "dpkg", "dpkg-shlibdeps": "dpkg-dev", "lintian": "lintian",
         "man": "man-db", "file": "file"}


class Failure(Exception):
    """A check that failed, with the reason."""


class Skip(Exception):
    """This machine does not allow the test, with the reason."""


def clean_environment():
    """What a user's shell has: the system's PATH, no build or test
    variables, so that nothing is found in the source tree by accident."""
    keep = {"HOME", "LANG", "LC_ALL", "TERM", "XDG_RUNTIME_DIR"}
    env = {name: value for name, value in os.environ.items() if name in keep}
    env["PATH"] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
    env["DEBIAN_FRONTEND"] = "noninteractive"
    return env


ENV = clean_environment()


def run(command, timeout, cwd="/", check=True):
    """Runs a command to its end within timeout seconds; its output is shown.
    Returns the completed process; raises Failure if it fails or hangs."""
    print("$ " + " ".join(command), flush=True)
    try:
        result = subprocess.run(command, cwd=cwd, env=ENV, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, timeout=timeout)
    except subprocess.TimeoutExpired as expired:
        raise Failure(f"{command[0]} did not finish within {timeout} s") from expired
    if result.stdout:
        print(result.stdout.rstrip(), flush=True)
    if check and result.returncode != 0:
        raise Failure(f"{' '.join(command)} failed with exit status {result.returncode}")
    return result


def package_status():
    """dpkg's status of the package ("install ok installed", or "" if none)."""
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status}", PACKAGE], env=ENV,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=60)
    return result.stdout.strip() if result.returncode == 0 else ""


def check_machine():
    """Raises Skip unless this machine lets the test install packages."""
    if os.geteuid() != 0:
        raise Skip("installing a package needs root")
    missing = [f"{tool} ({package})" for tool, package in TOOLS.items() if not shutil.which(tool, path=ENV["PATH"])]
    if missing:
        raise Skip("missing " + ", ".join(missing))


def take_lock():
    """Waits, at most LOCK_WAIT seconds, until no other run of this test is
    on; the lock lasts as long as this process."""
    handle = open(LOCK, "w")
    deadline = time.monotonic() + LOCK_WAIT
    while True:
        try:
            fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return handle
        except BlockingIOError:
            if time.monotonic() > deadline:
                raise Failure(f"another run of this test held {LOCK} for {LOCK_WAIT} s") from None
            time.sleep(1)


def apt_get(*arguments, timeout=600):
    # Waits for another apt or dpkg (the machine's own updates) rather than fail.
    return run(["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=300", "-o", "Dpkg::Use-Pty=0", *arguments], timeout)


def recorded():
    """Whether dpkg knows anything of the package: installed, half-installed,
    or removed with its configuration kept."""
    status = package_status()
    return bool(status) and not status.endswith("not-installed")


def remove_package():
    """Removes and purges the package, if dpkg knows it."""
    if recorded():
        apt_get("purge", PACKAGE)


def clear_earlier_run():
    """Removes what a killed run of this test left installed; raises Skip if
    a pranvik on this machine is someone else's."""
    if recorded():
        if not os.path.exists(MARK):
            raise Skip(f"a {PACKAGE} package is on this machine ({package_status()}), not installed by this test")
        print("removing the package that an earlier run of this test left installed", flush=True)
        remove_package()
    else:
        owner = subprocess.run(["dpkg-query", "-S", "/usr/bin/pranvik"], env=ENV, capture_output=True, timeout=60)
        if os.path.exists("/usr/bin/pranvik") and owner.returncode != 0:
            raise Skip("/usr/bin/pranvik was installed by hand: the package would overwrite it")
    if os.path.exists(MARK):
        os.remove(MARK)
    # No other run is on (the lock): work folders still there are a killed run's.
    for folder in glob.glob(os.path.join(tempfile.gettempdir(), WORK_PREFIX + "*")):
        shutil.rmtree(folder, ignore_errors=True)


def build_package(cpack, build, folder):
    run([cpack, "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", folder], 600)
    debs = glob.glob(os.path.join(folder, f"{PACKAGE}_*.deb"))
    if len(debs) != 1:
        raise Failure(f"cpack made {len(debs)} packages in {folder}")
    return debs[0]


def describe_package(deb):
    print(f"{os.path.basename(deb)}: {os.path.getsize(deb)} bytes", flush=True)
    run(["dpkg-deb", "--field", deb, "Version", "Installed-Size", "Depends", "Recommends", "Suggests"], 60)


def check_lintian(deb):
    result = run(["lintian", "--allow-root", "--display-info", "--fail-on", "error,warning", deb], 600, check=False)
    if result.returncode != 0:
        raise Failure("lintian reports errors or warnings (above)")


def read_copyright(deb):
    """The text of the package's copyright file."""
    with subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb], env=ENV, stdout=subprocess.PIPE) as contents:
        with tarfile.open(fileobj=contents.stdout, mode="r|") as archive:
            for member in archive:
                if os.path.normpath(member.name.lstrip(".")) == COPYRIGHT and member.isfile():
                    text = archive.extractfile(member).read().decode("utf-8")
                    break
            else:
                text = None
        contents.stdout.read()
    if text is None:
        raise Failure(f"the package holds no {COPYRIGHT}")
    return text


def copyright_paragraphs(text):
    """The paragraphs of a machine-readable copyright file: a dict of each
    field's lines (its first line, then its continuation lines with " ."
    read as an empty line)."""
    paragraphs = []
    for block in re.split(r"\n\s*\n", text.strip()):
        fields = {}
        name = None
        for line in block.splitlines():
            if line[:1] in (" ", "\t") and name is not None:
                fields[name].append("" if line.strip() == "." else line.strip())
            elif ":" in line:
                name, value = line.split(":", 1)
                fields[name] = [value.strip()]
            else:
                raise Failure(f"{COPYRIGHT}: a line that is neither a field nor its continuation: {line!r}")
        paragraphs.append(fields)
    return paragraphs


def words(lines):
    return " ".join(lines).split()


def check_copyright(deb, license_file):
    """The copyright file is in Debian's machine-readable format and states
    the project's licence: the Expat (MIT) text of the LICENSE file, with its
    copyright holder, for every file."""
    paragraphs = copyright_paragraphs(read_copyright(deb))
    if paragraphs[0].get("Format") != [COPYRIGHT_FORMAT]:
        raise Failure(f"{COPYRIGHT} does not name the machine-readable format: {paragraphs[0].get('Format')}")
    every_file = [p for p in paragraphs[1:] if p.get("Files") == ["*"]]
    if len(every_file) != 1:
        raise Failure(f"{COPYRIGHT} has {len(every_file)} paragraphs for Files: *")
    licence = every_file[0].get("License", [""])
    if licence[0] != "Expat":
        raise Failure(f"{COPYRIGHT}: the licence of every file is {licence[0]!r}, not Expat")
    with open(license_file, encoding="utf-8") as f:
        project = f.read().splitlines()
    holders = [line.removeprefix("Copyright (c)").strip() for line in project if line.startswith("Copyright")]
    if every_file[0].get("Copyright") != holders:
        raise Failure(f"{COPYRIGHT} names {every_file[0].get('Copyright')} as copyright holders, "
                      f"{license_file} {holders}")
    text = licence[1:]
    if not text:  # the short name alone: the text is in a License paragraph of its own
        text = next((p["License"][1:] for p in paragraphs[1:] if "Files" not in p and p.get("License", [""])[0] == "Expat"), [])
    body = [line for line in project if line.strip() and line.strip() != "MIT License" and not line.startswith("Copyright")]
    if words(text) != words(body):
        raise Failure(f"{COPYRIGHT}: the Expat text differs from {license_file}")
    print(f"{COPYRIGHT}: every file under the Expat licence, the text of {os.path.basename(license_file)}", flush=True)


def paths_in(deb):
    """Every path the package installs, files and folders, absolute."""
    result = subprocess.run(["dpkg-deb", "-c", deb], env=ENV, capture_output=True, text=True, timeout=60, check=True)
    paths = []
    for line in result.stdout.splitlines():
        name = line.split(None, 5)[5].split(" -> ")[0]
        paths.append(os.path.normpath(name.lstrip(".")) if name != "./" else "/")
    return paths


def read_port(process, timeout):
    """The port from the simulator's "listening on port N" line."""
    selector = selectors.DefaultSelector()
    selector.register(process.stdout, selectors.EVENT_READ)
    deadline = time.monotonic() + timeout
    seen = []
    while time.monotonic() < deadline:
        if not selector.select(max(0.0, deadline - time.monotonic())):
            break
        line = process.stdout.readline()
        if not line:
            raise Failure(f"the installed simulator ended before listening: {seen}")
        seen.append(line.rstrip())
        match = re.match(r"listening on port (\d+)$", line.strip())
        if match:
            return int(match.group(1))
    raise Failure(f"the installed simulator did not print its port within {timeout} s: {seen}")


def check_simulator_with_example(folder):
    """The installed simulator, headless on a free port, driven by the
    installed wanderer until it leaves, which ends the simulator."""
    command = ["pranvik", "--headless", "--port", "0", "--listen", "127.0.0.1", "--exit-when-done",
               "--snapshot", "run.png", WORLD]
    print("$ " + " ".join(command), flush=True)
    simulator = subprocess.Popen(command, cwd=folder, env=ENV, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, text=True)
    try:
        port = read_port(simulator, 30)
        run([PYTHON, f"{EXAMPLES}/wanderer.py", "--port", str(port), "--seconds", "2"], 60, cwd=folder)
        try:
            status = simulator.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("the installed simulator did not end within 30 s of the wanderer leaving") from None
        if status != 0:
            raise Failure(f"the installed simulator ended with exit status {status}")
        if not os.path.isfile(os.path.join(folder, "run.png")):
            raise Failure("the installed simulator wrote no snapshot")
    finally:
        if simulator.poll() is None:
            simulator.kill()
            simulator.wait(timeout=10)


LAUNCH_CHECK = f"""
import pranvik
print(pranvik.__file__)
assert pranvik.__file__.startswith("{DIST_PACKAGES}/pranvik/"), "not the installed package"
if hasattr(pranvik, "launch"):
    with pranvik.launch("{WORLD}") as robot:
        robot.step()
        print("launched and stepped the installed simulator")
"""


def check_installed(version, folder, python, campaign):
    result = run(["pranvik", "--version"], 30, cwd=folder)
    if result.stdout.strip() != f"Pranvik {version}":
        raise Failure(f"pranvik --version printed {result.stdout.strip()!r}, not 'Pranvik {version}'")
    for needed in ("/usr/share/pranvik/help/index.html", WORLD, f"{EXAMPLES}/wanderer.py"):
        if not os.path.isfile(needed):
            raise Failure(f"{needed} is not installed")
    check_simulator_with_example(folder)
    pages = ["pranvik"]
    if python:
        run([PYTHON, "-c", LAUNCH_CHECK], 60, cwd="/")
    else:
        print("no Python package in this build: `import pranvik` not checked", flush=True)
    if campaign:
        run(["pranvik-campaign", "--help"], 60, cwd=folder)
        pages.append("pranvik-campaign")
        # The report's page takes its script and styles from these files.
        for needed in (f"{DIST_PACKAGES}/pranvik/campaign/report/page.js",
                       f"{DIST_PACKAGES}/pranvik/campaign/report/page.css"):
            if not os.path.isfile(needed):
                raise Failure(f"{needed} is not installed")
    for page in pages:
        where = run(["man", "-w", page], 30, cwd=folder).stdout.strip()
        if where != f"/usr/share/man/man1/{page}.1.gz":
            raise Failure(f"man -w {page} found {where!r}")


def check_nothing_left(paths):
    """After removal: no file of the package, none of its own folders, and
    (after purging) nothing in dpkg's records."""
    left = [path for path in paths if os.path.lexists(path) and not os.path.isdir(path)]
    left += [folder for folder in OWN_FOLDERS if os.path.lexists(folder)]
    if left:
        raise Failure("left behind after removing the package: " + ", ".join(sorted(left)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the build folder (with CPackConfig.cmake)")
    parser.add_argument("--cpack", default="cpack", help="the cpack of the build's CMake")
    parser.add_argument("--version", required=True, help="the version pranvik --version names")
    parser.add_argument("--license", help="the project's licence file, which the copyright file must state")
    parser.add_argument("--python", action="store_true", help="the package holds the Python package")
    parser.add_argument("--campaign", action="store_true", help="the package holds pranvik-campaign")
    args = parser.parse_args()
    # ctest's timeout and Ctrl-C end the test through the clean-up below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    try:
        check_machine()
        lock = take_lock()
        clear_earlier_run()
    except Skip as reason:
        print(f"skipped: {reason}")
        return SKIP
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    folder = tempfile.mkdtemp(prefix=WORK_PREFIX)
    installed = False
    try:
        deb = build_package(args.cpack, os.path.abspath(args.build), folder)
        describe_package(deb)
        check_lintian(deb)
        if args.license:
            check_copyright(deb, args.license)
        paths = paths_in(deb)
        with open(MARK, "w") as mark:
            mark.write(f"installed by {os.path.abspath(__file__)}\n")
        installed = True
        apt_get("install", "--no-install-recommends", deb)
        check_installed(args.version, folder, args.python, args.campaign)
        apt_get("remove", PACKAGE)
        check_nothing_left(paths)
        remove_package()
        if recorded():
            raise Failure(f"dpkg still records the package after purging: {package_status()}")
        installed = False
        os.remove(MARK)
        print("the package builds, passes lintian, installs, works from any folder and leaves nothing when removed")
        return 0
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        if installed:
            try:
                remove_package()
                os.remove(MARK)
            except (Failure, OSError) as failure:
                print(f"could not remove the package: {failure}", file=sys.stderr)
        shutil.rmtree(folder, ignore_errors=True)
        lock.close()


if __name__ == "__main__":
    sys.exit(main())
