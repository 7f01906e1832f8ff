#!/usr/bin/env python3
"""Crash states of a pair build, explored the way application-level crash checkers do.

Records the system calls of a real `kt48pack build` (strace) that replaces an old pair of images,
replays them on a model of the output folder (files as byte arrays, folder entries as names of
files) and enumerates the states a journaling file system can leave after a crash at any point:

- every prefix of the operations on the output folder;
- folder operations (create, rename, unlink, truncate) persisted in their order, each atomic;
- within a prefix, every write to a file after its last fsync either reached the disk or did not,
  per file: all kept, all lost, only the first j kept (written back in order) or all but the
  j-th kept (reordered), while what an fsync made durable always stays.

Each state's image paths must hold the old pair, the new pair, or the one mixed state a build cut
off between its two renames leaves: the new system image beside the old user image. A file of
someone else's in the folder must be as it was. Each distinct content of those paths is written
out into a folder of its own and judged from there. Prints the states tried and the states wrong;
exits 1 when one is wrong or the model does not replay the build into the folder it left.

    crash_states.py KT48PACK [--keep FOLDER] [--drop-syncs]

--drop-syncs replays the build as if it never called fsync (a build that renames unsynced
images), to show that the explorer finds the states such a build can leave; it exits 0 only
when it finds wrong states.
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

SYSCALLS = "%file,%desc,fsync,fdatasync,sync_file_range,renameat2"
O_CREAT, O_EXCL, O_TRUNC, O_APPEND, O_TMPFILE = 0o100, 0o200, 0o1000, 0o2000, 0o20000000
AT_FDCWD, AT_REMOVEDIR = -100, 0x200
F_DUPFD, F_DUPFD_CLOEXEC = 0, 0x406
OLD_SYSTEM, OLD_USER, FOREIGN = b"OLD-S", b"OLD-U", b"someone else's"
MAX_VARIANTS = 64  # per file and prefix, of the partial choices first the in-order ones


def unhex(text):
    """The bytes of a string strace printed with -xx."""
    return bytes(int(h, 16) for h in re.findall(r"\\x([0-9a-f]{2})", text))


def split_arguments(text):
    """The top-level arguments of a call, quotes and brackets respected."""
    parts, depth, quoted, start = [], 0, False, 0
    for i, c in enumerate(text):
        if quoted:
            quoted = c != '"'
        elif c == '"':
            quoted = True
        elif c in "[{(":
            depth += 1
        elif c in "]})":
            depth -= 1
        elif c == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
    parts.append(text[start:].strip())
    return parts


def fd_of(argument):
    """A descriptor argument (`12<\\x2f...>`): its number and the path strace resolved."""
    m = re.match(r"(-?\d+)(?:<(.*)>)?$", argument)
    if not m:
        raise ValueError("not a descriptor: " + argument)
    return int(m.group(1)), (unhex(m.group(2)).decode() if m.group(2) else None)


def number(argument):
    return int(argument, 0)


def calls(trace_path):
    """(name, arguments, result) of each finished call in the trace, resumed ones joined."""
    pending = {}
    with open(trace_path, encoding="ascii") as trace:
        for line in trace:
            pid, _, rest = line.rstrip("\n").partition(" ")
            rest = rest.strip()
            if rest.startswith(("+++", "---")):
                continue
            if rest.endswith("<unfinished ...>"):
                pending[pid] = rest[: -len("<unfinished ...>")]
                continue
            m = re.match(r"<\.\.\. \w+ resumed>(.*)$", rest)
            if m:
                rest = pending.pop(pid) + m.group(1)
            m = re.match(r"(\w+)\((.*)\)\s+= (.*)$", rest)
            if not m:
                raise ValueError("cannot read the trace line: " + line[:200])
            yield m.group(1), split_arguments(m.group(2)), m.group(3)


class Op:
    """One operation on the output folder: kind 'meta' (a function of the namespace and files),
    'write' (inode, offset, data) or 'sync' (inode)."""

    def __init__(self, kind, what, inode=None, offset=0, data=b"", apply=None):
        self.kind, self.what, self.inode, self.offset, self.data = kind, what, inode, offset, data
        self.apply = apply


def record(trace_path, folder, cwd, names):
    """The operations of the trace on files in folder, resolved to inodes. names: the folder's
    entries before the build (name -> inode), inode ids 0..len-1."""
    ops, fds, positions, sizes = [], {}, {}, {}
    next_inode = [len(names)]
    known = dict(names)  # the namespace as the recorder follows it, to resolve inodes

    def inside(path):
        return path is not None and os.path.dirname(path) == folder

    def resolve(dir_argument, name_argument):
        name = unhex(name_argument).decode()
        if name.startswith("/"):
            return name
        dirfd, dirpath = fd_of(dir_argument)
        return os.path.normpath(os.path.join(cwd if dirfd == AT_FDCWD else dirpath, name))

    def meta(what, apply):
        ops.append(Op("meta", what, apply=apply))

    def rename(old, new):
        base_old, base_new = os.path.basename(old), os.path.basename(new)
        if inside(old) and inside(new):
            known[base_new] = known.pop(base_old)

            def apply(ns, files, a=base_old, b=base_new):
                ns[b] = ns.pop(a)

            meta("rename %s -> %s" % (base_old, base_new), apply)
        elif inside(old) or inside(new):
            raise ValueError("a rename across the output folder's edge: %s -> %s" % (old, new))

    def unlink(path):
        if inside(path):
            base = os.path.basename(path)
            known.pop(base)
            meta("unlink " + base, lambda ns, files, b=base: ns.pop(b))

    def truncate(inode, length, what):
        sizes[inode] = length

        def apply(ns, files, i=inode, n=length):
            for content in files[i]:
                del content[n:]
                content.extend(bytes(n - len(content)))

        meta(what, apply)

    def write(fd, data, offset):
        inode = fds.get(fd)
        if inode is None:
            return
        ops.append(Op("write", "write %d bytes at %d" % (len(data), offset), inode, offset, data))
        sizes[inode] = max(sizes.get(inode, 0), offset + len(data))

    for name, args, result in calls(trace_path):
        failed = result.startswith("-1")
        if failed:
            continue
        if name in ("open", "openat", "creat"):
            fd, path = fd_of(result.split()[0])
            if not inside(path):
                continue
            flags = {"openat": lambda: number(args[2]), "open": lambda: number(args[1]),
                     "creat": lambda: O_CREAT | O_TRUNC}[name]()
            base = os.path.basename(path)
            if flags & O_TMPFILE == O_TMPFILE:
                raise ValueError("O_TMPFILE in the output folder is not modelled")
            if base not in known:
                if not flags & O_CREAT:
                    raise ValueError("opened an unknown file: " + path)
                inode = next_inode[0]
                next_inode[0] += 1
                known[base] = inode

                def create(ns, files, b=base, i=inode):
                    ns[b] = i
                    files[i] = [bytearray(), bytearray()]

                meta("create " + base, create)
            inode = known[base]
            if flags & O_TRUNC:
                truncate(inode, 0, "truncate %s to 0" % base)
            fds[fd] = inode
            positions[fd] = "append" if flags & O_APPEND else 0
        elif name == "close":
            fd, _ = fd_of(args[0])
            fds.pop(fd, None)
        elif name in ("dup", "dup2", "dup3") or (
                name == "fcntl" and number(args[1]) in (F_DUPFD, F_DUPFD_CLOEXEC)):
            old, _ = fd_of(args[0])
            new, _ = fd_of(result.split()[0])
            if old in fds:
                fds[new], positions[new] = fds[old], positions.get(old, 0)
        elif name == "lseek" and fd_of(args[0])[0] in fds:
            positions[fd_of(args[0])[0]] = int(result.split()[0])
        elif name in ("write", "writev", "pwrite64", "pwritev", "pwritev2"):
            fd, _ = fd_of(args[0])
            if fd not in fds:
                continue
            if name.startswith("p"):
                offset = number(args[-2] if name == "pwritev2" else args[-1])
            elif positions[fd] == "append":
                offset = sizes.get(fds[fd], 0)
            else:
                offset = positions[fd]
            if "writev" in name:
                data = b"".join(unhex(b) for b in re.findall(r'iov_base="([^"]*)"', args[1]))
            else:
                data = unhex(args[1])
            data = data[: int(result.split()[0])]
            write(fd, data, offset)
            if not name.startswith("p") and positions[fd] != "append":
                positions[fd] = offset + len(data)
        elif name in ("ftruncate", "fallocate"):
            fd, _ = fd_of(args[0])
            if fd in fds:
                inode = fds[fd]
                if name == "ftruncate":
                    length = number(args[1])
                else:
                    if number(args[1]) != 0:
                        raise ValueError("fallocate mode %s is not modelled" % args[1])
                    length = max(sizes.get(inode, 0), number(args[2]) + number(args[3]))
                truncate(inode, length, "%s to %d" % (name, length))
        elif name == "truncate":
            raise ValueError("truncate by path is not modelled")
        elif name in ("fsync", "fdatasync"):
            fd, _ = fd_of(args[0])
            if fd in fds:
                ops.append(Op("sync", name, fds[fd]))
        elif name in ("rename",):
            rename(os.path.normpath(os.path.join(cwd, unhex(args[0]).decode())),
                   os.path.normpath(os.path.join(cwd, unhex(args[1]).decode())))
        elif name in ("renameat", "renameat2"):
            if name == "renameat2" and number(args[4]) != 0:
                raise ValueError("renameat2 flags are not modelled")
            rename(resolve(args[0], args[1]), resolve(args[2], args[3]))
        elif name == "unlink":
            unlink(os.path.normpath(os.path.join(cwd, unhex(args[0]).decode())))
        elif name == "unlinkat":
            path = resolve(args[0], args[1])
            if inside(path) and number(args[2]) & AT_REMOVEDIR:
                raise ValueError("a folder removed in the output folder: " + path)
            unlink(path)
        elif name in ("link", "linkat", "symlink", "symlinkat", "mkdir", "mkdirat", "mknodat"):
            paths = [p for p in args if p.startswith('"')]
            dirs = [p for p in args if "<" in p]
            if any(folder in unhex(p).decode() for p in paths) or any(
                    fd_of(d)[1] == folder for d in dirs):
                raise ValueError("%s in the output folder is not modelled" % name)
    return ops


def explore(ops, initial, check, materialize):
    """Walks the prefixes of ops; for each, every choice of unsynced writes per named file.
    initial: name -> bytes. check(folder) -> (label, None or why the state is wrong), called
    once per distinct content of check.paths on the folder materialize(name -> bytes) wrote.
    Returns the states tried, the wrong ones, the final namespace and files, and the states
    per label."""
    names = {name: i for i, name in enumerate(sorted(initial))}
    # Each inode: [durable, issued] contents; the writes after its last sync.
    files = {i: [bytearray(initial[n]), bytearray(initial[n])] for n, i in names.items()}
    unsynced = {i: [] for i in files}
    verdicts, tried, wrong, seen = {}, 0, [], {}

    def variants(inode):
        """(label, content) of each way the unsynced writes of inode may have reached the disk:
        the file keeps the size its folder operations and issued writes gave it."""
        writes = unsynced[inode]
        durable, issued = files[inode]
        if not writes:
            yield "synced", bytes(issued)
            return
        yield "all writes kept", bytes(issued)
        yield "all unsynced writes lost", bytes(durable)
        choices = [("first %d kept" % j, writes[:j]) for j in range(1, len(writes))]
        if len(writes) > 1:
            choices += [("write %d lost" % (j + 1), writes[:j] + writes[j + 1:])
                        for j in range(len(writes))]
        for label, kept in choices[:MAX_VARIANTS - 2]:
            content = bytearray(durable)
            content.extend(bytes(max(0, len(issued) - len(content))))
            for op in kept:
                content[op.offset:op.offset + len(op.data)] = op.data
            del content[len(issued):]
            yield label, bytes(content)

    def crash_states(where):
        nonlocal tried
        checked = sorted({i for n, i in names.items() if n in check.paths})
        unchecked = [i for i in set(names.values()) if unsynced[i] and i not in checked]
        # Unchecked files' choices do not change the verdict: counted, not judged apart.
        spread = 1
        for i in unchecked:
            spread *= len(list(variants(i)))
        combos = [[]]
        for i in checked:
            combos = [c + [(i, label, content)] for c in combos for label, content in variants(i)]
        for combo in combos:
            tried += spread
            content_of = {i: content for i, _, content in combo}
            key = tuple((n, hashlib.sha256(content_of[i]).digest()) for n, i in
                        sorted(names.items()) if n in check.paths)
            if key not in verdicts:
                folder_state = {n: content_of.get(i) for n, i in names.items()}
                for n, i in names.items():
                    if folder_state[n] is None:
                        folder_state[n] = bytes(files[i][1])
                verdicts[key] = check(materialize(folder_state))
            seen[key] = seen.get(key, 0) + spread
            if verdicts[key][1] is not None:
                labels = ", ".join("%s: %s" % (next(n for n, j in names.items() if j == i), label)
                                   for i, label, _ in combo)
                wrong.append("after %s (%s): %s" % (where, labels or "nothing unsynced",
                                                   verdicts[key][1]))

    crash_states("nothing")
    for k, op in enumerate(ops):
        if op.kind == "meta":
            op.apply(names, files)
            for i in files:
                unsynced.setdefault(i, [])
        elif op.kind == "write":
            issued = files[op.inode][1]
            end = op.offset + len(op.data)
            issued.extend(bytes(max(0, end - len(issued))))
            issued[op.offset:end] = op.data
            unsynced[op.inode].append(op)
        else:
            files[op.inode][0] = bytearray(files[op.inode][1])
            unsynced[op.inode] = []
        crash_states("op %d, %s" % (k + 1, op.what))
    found = {}
    for k, n in seen.items():
        found[verdicts[k][0]] = found.get(verdicts[k][0], 0) + n
    return tried, wrong, names, files, found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kt48pack")
    parser.add_argument("--keep", help="keep the work folder (trace, states) here")
    parser.add_argument("--drop-syncs", action="store_true",
                        help="leave the build's fsync calls out of the replay")
    options = parser.parse_args()
    if shutil.which("strace") is None:
        sys.exit("crash_states: strace is not installed")

    work = options.keep or tempfile.mkdtemp(prefix="kt48-crash-")
    os.makedirs(work, exist_ok=True)
    work = os.path.realpath(work)
    try:
        return run(os.path.abspath(options.kt48pack), work, options.drop_syncs)
    finally:
        if not options.keep:
            shutil.rmtree(work)


def traced_environment():
    """The build's environment: a fixed clock, and no LeakSanitizer (in the debug build), which
    cannot run under ptrace."""
    env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    return env


def run(kt48pack, work, drop_syncs):
    tree, out = os.path.join(work, "tree"), os.path.join(work, "out")
    os.makedirs(os.path.join(tree, "s"))
    os.makedirs(out)
    for path, content in (("tree/a.txt", b"a"), ("tree/s/zz.txt", b"z" * 5000),
                          ("out/sys.img", OLD_SYSTEM), ("out/u.img", OLD_USER),
                          ("out/u.tmp", FOREIGN)):
        with open(os.path.join(work, path), "wb") as f:
            f.write(content)
    initial = {n: open(os.path.join(out, n), "rb").read() for n in os.listdir(out)}
    trace = os.path.join(work, "trace")
    build = subprocess.run(
        ["strace", "-f", "-y", "-xx", "-s", "1000000000", "-X", "raw", "-e", "trace=" + SYSCALLS,
         "-o", trace, kt48pack, "build", "--total", "12M", "--system", "4", "--mode", "inside",
         "--system-dir", "tree/s", "--system-image", "out/sys.img", "--user-dir", "tree",
         "--user-image", "out/u.img"],
        cwd=work, env=traced_environment(), capture_output=True)
    if build.returncode != 0:
        sys.exit("crash_states: the traced build failed:\n" + build.stderr.decode(errors="replace"))
    left = {n: open(os.path.join(out, n), "rb").read() for n in os.listdir(out)}
    new_system, new_user = left["sys.img"], left["u.img"]

    ops = record(trace, out, work, {n: i for i, n in enumerate(sorted(initial))})
    if drop_syncs:
        ops = [op for op in ops if op.kind != "sync"]

    def classify(content, old, new):
        return "old" if content == old else "new" if content == new else (
            "missing" if content is None else "neither (%d bytes)" % len(content))

    def check(folder):
        def read(name):
            path = os.path.join(folder, name)
            return open(path, "rb").read() if os.path.exists(path) else None
        pair = (classify(read("sys.img"), OLD_SYSTEM, new_system),
                classify(read("u.img"), OLD_USER, new_user))
        foreign = read("u.tmp")
        shutil.rmtree(folder)
        label = "system image %s, user image %s" % pair
        if foreign != FOREIGN:
            return label, "someone else's u.tmp changed"
        if pair not in (("old", "old"), ("new", "old"), ("new", "new")):
            return label, label
        return label, None

    check.paths = {"sys.img", "u.img", "u.tmp"}
    counter = [0]

    def materialize(folder_state):
        counter[0] += 1
        folder = os.path.join(work, "state-%d" % counter[0])
        os.makedirs(folder)
        for name, content in folder_state.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(content)
        return folder

    tried, wrong, names, files, found = explore(ops, initial, check, materialize)
    replayed = {n: bytes(files[i][1]) for n, i in names.items()}
    if replayed != left:
        sys.exit("crash_states: the model does not replay the build: it ends with %s, the "
                 "folder holds %s" % (sorted(replayed), sorted(left)))
    print("crash_states: %d operations on the output folder, %d crash states tried, %d wrong"
          % (len(ops), tried, len(wrong)))
    for label, count in sorted(found.items()):
        print("  %s: %d" % (label, count))
    for reason in wrong[:20]:
        print("  wrong: " + reason)
    if drop_syncs:
        if not wrong:
            print("crash_states: no wrong state without the build's fsync calls: the explorer "
                  "would miss an unsynced rename")
        return 0 if wrong else 1
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
