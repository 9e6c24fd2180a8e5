#!/usr/bin/python3
"""Runs one end-to-end scenario against the built program: run_scenario.py --program PATH
--probe PATH --artifacts DIR NAME; `--list` prints every scenario with its labels and time limit."""

import argparse
import os
import shutil
import sys
import tempfile
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "support")]  # the X server and the waits are shared

import registry  # noqa: E402
import session  # noqa: E402
import scenarios_arguments  # noqa: E402,F401
import scenarios_end_box  # noqa: E402,F401
import scenarios_ends  # noqa: E402,F401
import scenarios_faults  # noqa: E402,F401
import scenarios_files  # noqa: E402,F401
import scenarios_held_share  # noqa: E402,F401
import scenarios_keys  # noqa: E402,F401
import scenarios_kiosk  # noqa: E402,F401
import scenarios_kiosk_script  # noqa: E402,F401
import scenarios_long_line  # noqa: E402,F401
import scenarios_long_paste  # noqa: E402,F401
import scenarios_names  # noqa: E402,F401
import scenarios_network_share  # noqa: E402,F401
import scenarios_planted  # noqa: E402,F401
import scenarios_reliability  # noqa: E402,F401
import scenarios_result_name  # noqa: E402,F401
import scenarios_startup  # noqa: E402,F401
import scenarios_window_managers  # noqa: E402,F401
import scenarios_wayland  # noqa: E402,F401
import scenarios_window  # noqa: E402,F401


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--program")
    parser.add_argument("--probe")
    parser.add_argument("--artifacts")
    parser.add_argument("name", nargs="?")
    args = parser.parse_args()
    if args.list:
        for name, (_, labels, timeout) in registry.SCENARIOS.items():
            print(name, ",".join(labels), timeout)
        return 0
    for built in (args.program, args.probe):
        if not os.path.exists(built):
            print(f"{built} is not built: build the targets mctest and mctest_e2e_probe first",
                  file=sys.stderr)
            return 1
    # Whatever the scenario starts is found below this process afterwards, detached or not; and
    # none of it sees the desktop this runner was started from.
    session.become_subreaper()
    session.scrub_process_environment()
    watch = session.TmpWatch()
    workdir = tempfile.mkdtemp(prefix=f"mctest-e2e-{args.name}-")
    code = run(args, workdir)
    watch.stop()
    left = session.left_behind()
    if left:
        print(f"FAILED: the scenario {session.leftover_message(left)}", file=sys.stderr)
        code = 1
    left = watch.left()
    if left:
        print(f"FAILED: the scenario left in {session.TMP}: {', '.join(left)}", file=sys.stderr)
        code = 1
    if code == 1:
        print(f"the scenario's files are kept in {workdir}", file=sys.stderr)
    else:
        shutil.rmtree(workdir, ignore_errors=True)
    return code


def run(args, workdir):
    """The scenario's exit code: 0 passed, 1 failed, registry.SKIPPED."""
    try:
        with registry.Context(os.path.abspath(args.program), os.path.abspath(args.probe),
                              args.artifacts, workdir) as ctx:
            registry.SCENARIOS[args.name][0](ctx)
    except registry.Skip as why:
        print(f"{args.name}: skipped: {why}")
        return registry.SKIPPED
    except Exception:
        traceback.print_exc()
        print("FAILED", file=sys.stderr)
        return 1
    print(f"{args.name}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
