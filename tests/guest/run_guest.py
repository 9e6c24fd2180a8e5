#!/usr/bin/python3
"""Boots the guest machine once and runs the named cases in it:
run_guest.py --driver PATH --program PATH --probe PATH --image-dir DIR [--limit SECONDS] [--keep]
             CASE...

The guest's disk, kernel and initramfs are made in DIR by make-root.sh the first time (and kept).
The guest has no network device; it sees a folder of this host's through 9p, with the driver, the
replay tool, mctest-kiosk, the built window with the end-to-end tests' probe, the cases and the
question file, and writes each case's log and verdicts there. A case prints PASS, FAIL, or XFAIL
where it saw a known fault of the program that is not fixed yet (XPASS when that fault is gone:
the mark is then out of date and fails the run). Exit code 77 (a skip) where no guest can be made
or started here, with the reason."""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))

import children  # noqa: E402

SKIP = 77
VERDICT = re.compile(r"^(PASS|FAIL|XFAIL|XPASS) (\S+)(.*)$")


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIP)


def make_image(image_dir, program):
    result = subprocess.run(["bash", os.path.join(HERE, "make-root.sh"), image_dir, program])
    if result.returncode == SKIP:
        skip("the guest's root cannot be made here (see above)")
    if result.returncode != 0:
        sys.exit("making the guest's root failed")


def accelerator(kernel):
    """KVM where it works, else qemu's own CPU emulation (slower, same results). /dev/kvm can
    open and still run nothing (a nested machine whose host does not pass the extensions on): the
    kernel is started under KVM first, and KVM is taken if its first line comes out."""
    try:
        os.close(os.open("/dev/kvm", os.O_RDWR))
    except OSError:
        return ["-accel", "tcg"]
    probe = subprocess.Popen(
        ["qemu-system-x86_64", "-accel", "kvm", "-cpu", "host", "-m", "256", "-nodefaults",
         "-display", "none", "-no-reboot", "-kernel", kernel,
         "-append", "console=ttyS0 earlyprintk=serial,ttyS0 panic=-1", "-serial", "stdio"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, preexec_fn=children.die_with_parent)
    os.set_blocking(probe.stdout.fileno(), False)
    seen = b""
    deadline = time.monotonic() + 10
    while b"Linux version" not in seen and time.monotonic() < deadline and probe.poll() is None:
        time.sleep(0.1)
        seen += probe.stdout.read() or b""
    children.stop(probe)
    if b"Linux version" in seen:
        return ["-accel", "kvm", "-cpu", "host"]
    print("guest: /dev/kvm opens but runs nothing here; qemu emulates the CPU (TCG)")
    return ["-accel", "tcg"]


def share_folder(share, args):
    os.makedirs(os.path.join(share, "bin"))
    os.makedirs(os.path.join(share, "out"))
    shutil.copy(args.driver, os.path.join(share, "bin", "mctest-guest-driver"))
    shutil.copy(args.program, os.path.join(share, "bin", "mctest"))
    shutil.copy(args.probe, os.path.join(share, "bin", "mctest-probe.so"))
    shutil.copy(os.path.join(HERE, "replay-log.py"), os.path.join(share, "bin"))
    shutil.copy(os.path.join(HERE, "..", "..", "packaging", "mctest-kiosk"),
                os.path.join(share, "bin"))
    shutil.copytree(os.path.join(HERE, "cases"), os.path.join(share, "cases"))
    shutil.copy(os.path.join(HERE, "..", "..", "examples", "base.in"), share)
    with open(os.path.join(share, "run.sh"), "w") as f:
        f.write("exec >/host/out/guest.log 2>&1\n")
        f.write("export PATH=/host/bin:$PATH HOME=/root\n")
        for case in args.cases:
            script, *arguments = case.split(":")
            f.write(f"echo '=== case {case}'\n")
            f.write(f"timeout -k 5 600 sh {shlex.join([f'/host/cases/{script}.sh', *arguments])}\n")
            f.write(f"echo \"=== end {case} $?\"\n")
        f.write("echo '=== guest done'\n")


def boot(image_dir, share, limit):
    console = os.path.join(share, "console.log")
    command = [
        "qemu-system-x86_64", *accelerator(os.path.join(image_dir, "vmlinuz")), "-m", "3072", "-smp", "2",
        "-nodefaults", "-display", "none", "-no-reboot", "-nic", "none",
        "-kernel", os.path.join(image_dir, "vmlinuz"),
        "-initrd", os.path.join(image_dir, "initrd.img"),
        "-append", "root=/dev/vda rw console=ttyS0 quiet loglevel=4 panic=-1 "
                   "init=/sbin/mctest-guest-init",
        "-drive", f"file={os.path.join(image_dir, 'root.img')},if=virtio,format=raw,snapshot=on",
        "-virtfs", f"local,path={share},mount_tag=host,security_model=none,id=host",
        "-serial", f"file:{console}",
    ]
    started = time.monotonic()
    qemu = subprocess.Popen(command, preexec_fn=children.die_with_parent)
    try:
        qemu.wait(limit)
    except subprocess.TimeoutExpired:
        children.stop(qemu)
        print(f"the guest did not power off within {limit} s")
    print(f"guest: {time.monotonic() - started:.0f} s from start to power-off ({command[2]})")
    return qemu.returncode


def judge(share, cases):
    log_path = os.path.join(share, "out", "guest.log")
    log = open(log_path, errors="replace").read() if os.path.exists(log_path) else ""
    print(log)
    failed = []
    for case in cases:
        block = re.search(rf"^=== case {re.escape(case)}\n(.*?)^=== end {re.escape(case)} (\d+)$",
                          log, re.M | re.S)
        if not block:
            failed.append(f"{case}: did not end")
            continue
        verdicts = [m for m in map(VERDICT.match, block.group(1).splitlines()) if m]
        if not verdicts:
            failed.append(f"{case}: gave no verdict (exit {block.group(2)})")
        failed += [f"{case}: {m.group(0)}" for m in verdicts if m.group(1) in ("FAIL", "XPASS")]
    for line in failed:
        print(f"FAILED {line}")
    known = [m.group(0) for m in map(VERDICT.match, log.splitlines()) if m and m.group(1) == "XFAIL"]
    for line in known:
        print(f"known fault: {line}")
    return not failed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--program", required=True, help="the built window, mctest")
    parser.add_argument("--probe", required=True, help="the end-to-end tests' widget probe")
    parser.add_argument("--image-dir", required=True)
    parser.add_argument("--limit", type=int, default=1200, help="seconds until the guest is stopped")
    parser.add_argument("--keep", action="store_true", help="keep the shared folder")
    parser.add_argument("cases", nargs="+", help="case[:argument...], a script of cases/")
    args = parser.parse_args()
    if not shutil.which("qemu-system-x86_64"):
        skip("no qemu-system-x86_64 (Debian's qemu-system-x86)")
    make_image(args.image_dir, args.program)
    share = tempfile.mkdtemp(prefix="mctest-guest-")
    try:
        share_folder(share, args)
        boot(args.image_dir, share, args.limit)
        ok = judge(share, args.cases)
        if not ok:
            print(f"the guest's console: {share}/console.log")
            args.keep = True
        return 0 if ok else 1
    finally:
        if not args.keep:
            shutil.rmtree(share)
        else:
            print(f"kept: {share}")


if __name__ == "__main__":
    sys.exit(main())
