#!/usr/bin/env python3
"""Benchmark corpora: host trees made deterministically from a seed.

Each corpus is made once under CACHE/corpora/NAME/tree and reused while its stamp
(CACHE/corpora/NAME.stamp: generator version, seed, figures) matches.

    bench/corpus.py [--dir CACHE] [--seed N] [NAME ...]    make (or reuse) corpora
    bench/corpus.py --list                                 list the corpus names
"""

import argparse
import hashlib
import json
import os
import random
import shutil
import sys

# Raise when the trees a seed gives change, so that cached corpora are made again.
VERSION = 3
DEFAULT_SEED = 48
CHUNK = 16 << 20

# Distinct in their first six letters: each word is its own short-name base, and one base
# holds at most 10000 generated short names.
PREFIXES = [
    "Acceleration", "Altitude", "Battery", "Brightness", "Conductivity", "Current",
    "Density", "Dewpoint", "Elevation", "Frequency", "Gradient", "Humidity", "Impedance",
    "Joystick", "Kinetic", "Luminance", "Magnetic", "Nitrogen", "Oxygen", "Pressure",
    "Quadrature", "Radiation", "Salinity", "Temperature", "Ultrasound", "Voltage",
    "Wavelength", "Xenon", "Yaw Rate", "Zenith",
]
WORDS = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel",
         "india", "juliet", "kilo", "lima", "mike", "november", "oscar", "papa"]
EXTENSIONS = ["bin", "txt", "dat", "log", "cfg", "wav", "jpg", "json"]

# Longest path of the deep corpus inside a volume (backslash-separated, from the root). The
# plug-in opens host files by paths of at most 259 bytes, and bench/run reaches this tree through
# a link of 21 characters (/tmp/kt48b-XXXXXXXX/t): 21 + 236 stays within them, and within the
# 255 characters a volume path may have.
VOLUME_PATH_LIMIT = 236


def write_file(path, seed, key, size):
    with open(path, "wb") as f:
        done = 0
        chunk = 0
        while done < size:
            n = min(CHUNK, size - done)
            f.write(hashlib.shake_128(f"{seed}/{key}/{chunk}".encode()).digest(n))
            done += n
            chunk += 1


def record_text(rng, number, name):
    """A measurement record of about 200 bytes of JSON text."""
    fields = {
        "record": number,
        "series": name,
        "taken": f"2026-{1 + int(rng.random() * 12):02d}-{1 + int(rng.random() * 28):02d}T"
                 f"{int(rng.random() * 24):02d}:{int(rng.random() * 60):02d}:00Z",
        "value": round(rng.random() * 1000, 3),
        "unit": "mV",
        "flags": [int(rng.random() * 16) for _ in range(4)],
    }
    text = json.dumps(fields)
    return (text + " " * max(0, 199 - len(text)) + "\n").encode()


def make_flat(tree, seed, count, prefixes):
    """Long names of 13 units at most (two slots each: 30000 of them fit in one folder), of 30
    short-name bases, each with a generated tail."""
    rng = random.Random(seed)
    per_prefix = -(-count // len(prefixes))
    for i in range(count):
        prefix = prefixes[i // per_prefix][:4].replace(" ", "_")
        name = f"{prefix} {i + 1:05d}.js"
        with open(os.path.join(tree, name), "wb") as f:
            f.write(record_text(rng, i + 1, prefix))


def make_short(tree, seed, count):
    """Names of the 8.3 form (each its own short name), varied: no generated tails."""
    rng = random.Random(seed)
    for i in range(count):
        prefix = PREFIXES[i % len(PREFIXES)][:3].lower()
        ext = EXTENSIONS[i % len(EXTENSIONS)][:3]
        name = f"{prefix}{i + 1:05d}.{ext}"
        with open(os.path.join(tree, name), "wb") as f:
            f.write(record_text(rng, i + 1, prefix))


def make_one_base(tree, seed, count):
    """Manual pages of one command suite: every long name has the same short-name base, so
    the tails run past 9999."""
    rng = random.Random(seed)
    for i in range(count):
        # At most 26 units: three slots each, so that they fit in one folder.
        name = f"gcloud-{WORDS[i % len(WORDS)]}-{i:05d}.1"
        with open(os.path.join(tree, name), "wb") as f:
            f.write(record_text(rng, i + 1, "gcloud"))


def make_mixed(tree, seed, folders=30, files=500, smallest=10, largest=2 << 20):
    """Files of log-uniform sizes in a random tree of nested folders."""
    rng = random.Random(seed)
    paths = [""]
    for i in range(folders):
        parent = paths[int(rng.random() * len(paths))]
        path = os.path.join(parent, f"{WORDS[i % len(WORDS)]} {i:02d}")
        os.makedirs(os.path.join(tree, path))
        paths.append(path)
    ratio = largest / smallest
    for i in range(files):
        folder = paths[int(rng.random() * len(paths))]
        size = int(smallest * ratio ** rng.random())
        ext = EXTENSIONS[int(rng.random() * len(EXTENSIONS))]
        name = f"{WORDS[int(rng.random() * len(WORDS))]}_{i:03d}.{ext}"
        write_file(os.path.join(tree, folder, name), seed, f"mixed/{i}", size)


def make_big(tree, seed, size):
    write_file(os.path.join(tree, "payload.bin"), seed, f"big/{size}", size)


def make_deep(tree, seed, chains=4, files_per_level=2):
    """Chains of folders as deep as the volume path limit allows, files at every level."""
    rng = random.Random(seed)
    for c in range(chains):
        top = f"Chain {chr(ord('A') + c)}"
        volume_path = "\\" + top
        host = os.path.join(tree, top)
        os.makedirs(host)
        level = 1
        while True:
            file_name = f"data-{level:02d}-1.bin"
            if len(volume_path) + 1 + len(file_name) > VOLUME_PATH_LIMIT:
                break
            for k in range(files_per_level):
                name = f"data-{level:02d}-{k + 1}.bin"
                size = 1 + int(rng.random() * 4096)
                write_file(os.path.join(host, name), seed, f"deep/{c}/{level}/{k}", size)
            folder = f"Level {level:02d}"
            if len(volume_path) + 1 + len(folder) + 1 + len(file_name) > VOLUME_PATH_LIMIT:
                break
            volume_path += "\\" + folder
            host = os.path.join(host, folder)
            os.makedirs(host)
            level += 1


FLAT_SIZES = [1000, 3000, 10000, 30000]
CORPORA = {"mixed": lambda tree, seed: make_mixed(tree, seed)}
for _n in FLAT_SIZES:
    # Varied long names, at most 1000 on one short-name base.
    CORPORA[f"flat-{_n}"] = lambda tree, seed, n=_n: make_flat(tree, seed, n, PREFIXES)
for _n in FLAT_SIZES:
    CORPORA[f"short-{_n}"] = lambda tree, seed, n=_n: make_short(tree, seed, n)
CORPORA.update({
    "one-base": lambda tree, seed: make_one_base(tree, seed, 16631),
    "big-1G": lambda tree, seed: make_big(tree, seed, 1 << 30),
    "big-2G": lambda tree, seed: make_big(tree, seed, 2 << 30),
    "deep": lambda tree, seed: make_deep(tree, seed),
})


def figures(tree):
    """(files, folders, bytes) below tree."""
    files = folders = total = 0
    for root, dirs, names in os.walk(tree):
        folders += len(dirs)
        files += len(names)
        total += sum(os.path.getsize(os.path.join(root, n)) for n in names)
    return files, folders, total


def ensure(cache, name, seed=DEFAULT_SEED, log=sys.stderr):
    """The tree of corpus name, made when missing or made with other settings."""
    base = os.path.join(cache, "corpora", name)
    tree = os.path.join(base, "tree")
    stamp = base + ".stamp"
    wanted = {"version": VERSION, "seed": seed}
    try:
        with open(stamp) as f:
            have = json.load(f)
        if all(have.get(k) == v for k, v in wanted.items()) and os.path.isdir(tree):
            return tree, have
    except (OSError, ValueError):
        pass
    print(f"corpus: making {name} (seed {seed}) in {tree}", file=log, flush=True)
    if os.path.lexists(stamp):
        os.remove(stamp)
    if os.path.isdir(base):
        shutil.rmtree(base)
    os.makedirs(tree)
    CORPORA[name](tree, seed)
    files, folders, total = figures(tree)
    have = dict(wanted, files=files, folders=folders, bytes=total)
    with open(stamp, "w") as f:
        json.dump(have, f)
    return tree, have


def default_cache(repo):
    return os.environ.get("BENCH_DIR") or os.path.join(repo, "build", "bench")


def main():
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description="Make (or reuse) benchmark corpora.")
    parser.add_argument("names", nargs="*", metavar="NAME",
                        help="corpora to make (default: all): " + ", ".join(CORPORA))
    parser.add_argument("--dir", default=default_cache(repo),
                        help="cache folder (default: $BENCH_DIR or build/bench)")
    parser.add_argument("--seed", type=int, default=DEFAULT_SEED)
    parser.add_argument("--list", action="store_true", help="list the corpus names")
    args = parser.parse_args()
    if args.list:
        print("\n".join(CORPORA))
        return 0
    for name in args.names or CORPORA:
        if name not in CORPORA:
            parser.error(f"unknown corpus {name!r}; known: {', '.join(CORPORA)}")
        tree, have = ensure(args.dir, name, args.seed)
        print(f"{name}: {have['files']} files, {have['folders']} folders, "
              f"{have['bytes']} bytes in {tree}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
