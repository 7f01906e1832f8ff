#!/usr/bin/env python3
"""Reading at scale: kt48pack extract (and inspect, check) over FAT32 volumes of many entries,
against cp -r of the extracted tree. Each run's wall time and peak memory (ru_maxrss).

    bench/read_scale.py [--kt48pack PATH] [--work DIR] [--only flat|many] [--skip-check]

diff runs on the image and a copy of it.

Volumes (written directly, mkfs.fat's boot sector and FSInfo kept):
  flat  one folder of 65536 files of 64 bytes, each with a long name, as the plug-in writes them
  many  1280 folders of 1024 files each (1,311,999 entries), the files empty
"""

import argparse
import os
import resource
import struct
import subprocess
import sys
import time

SECTOR = 512


def lfn_checksum(short11):
    s = 0
    for b in short11:
        s = (((s & 1) << 7) | (s >> 1)) + b & 0xFF
    return s


def lfn_slots(name, short11):
    units = [ord(c) for c in name]
    parts = (len(units) + 12) // 13
    slots = []
    offsets = (1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30)
    for part in range(parts, 0, -1):
        slot = bytearray(32)
        slot[0] = part | (0x40 if part == parts else 0)
        slot[11] = 0x0F
        slot[13] = lfn_checksum(short11)
        for k, off in enumerate(offsets):
            i = (part - 1) * 13 + k
            u = units[i] if i < len(units) else (0 if i == len(units) else 0xFFFF)
            struct.pack_into('<H', slot, off, u)
        slots.append(bytes(slot))
    return slots


def short_entry(short11, attributes, first, size):
    e = bytearray(32)
    e[0:11] = short11
    e[11] = attributes
    # 2024-03-15 13:45:30
    struct.pack_into('<HH', e, 22, (13 << 11) | (45 << 5) | 15, ((2024 - 1980) << 9) | (3 << 5) | 15)
    struct.pack_into('<H', e, 16, ((2024 - 1980) << 9) | (3 << 5) | 15)
    struct.pack_into('<H', e, 20, first >> 16)
    struct.pack_into('<HI', e, 26, first & 0xFFFF, size)
    return bytes(e)


class Builder:
    """Clusters handed out in order from 3 (2 is the root), each folder one contiguous run."""

    def __init__(self, path, clusters_needed):
        self.path = path
        sectors = clusters_needed + 4096 + clusters_needed * 4 // SECTOR * 2 + 64
        subprocess.run(['mkfs.fat', '-C', '-F', '32', '-s', '1', '--invariant', path,
                        str(sectors // 2 + 1)], check=True, stdout=subprocess.DEVNULL)
        with open(path, 'rb') as f:
            b = f.read(SECTOR)
        self.reserved = struct.unpack_from('<H', b, 14)[0]
        self.fat_size = struct.unpack_from('<I', b, 36)[0]
        self.data = self.reserved + 2 * self.fat_size
        total = struct.unpack_from('<H', b, 19)[0] or struct.unpack_from('<I', b, 32)[0]
        self.clusters = total - self.data
        self.fat = bytearray(self.fat_size * SECTOR)
        self.fat[0:12] = struct.pack('<III', 0x0FFFFFF8, 0x0FFFFFFF, 0x0FFFFFFF)
        self.next = 3
        self.file = open(path, 'r+b')

    def chain(self, count):
        first = self.next
        for n in range(first, first + count):
            struct.pack_into('<I', self.fat, n * 4, n + 1 if n + 1 < first + count else 0x0FFFFFFF)
        self.next += count
        return first

    def write_cluster_run(self, first, data):
        self.file.seek((self.data + first - 2) * SECTOR)
        self.file.write(data)

    def folder(self, entries, first=None):
        data = b''.join(entries)
        count = max(1, (len(data) + SECTOR - 1) // SECTOR)
        if first is None:
            first = self.chain(count)
        self.write_cluster_run(first, data.ljust(count * SECTOR, b'\0'))
        return first

    def finish(self, root_entries):
        # The root at cluster 2 grows into a run of its own at the end.
        data = b''.join(root_entries)
        count = max(1, (len(data) + SECTOR - 1) // SECTOR)
        rest = self.chain(count - 1) if count > 1 else 0
        struct.pack_into('<I', self.fat, 8, rest if count > 1 else 0x0FFFFFFF)
        self.write_cluster_run(2, data[:SECTOR].ljust(SECTOR, b'\0'))
        if count > 1:
            self.write_cluster_run(rest, data[SECTOR:].ljust((count - 1) * SECTOR, b'\0'))
        for copy in range(2):
            self.file.seek((self.reserved + copy * self.fat_size) * SECTOR)
            self.file.write(self.fat)
        # FSInfo's free count as the FAT now has it.
        self.file.seek(SECTOR + 488)
        self.file.write(struct.pack('<II', self.clusters - (self.next - 2), self.next))
        self.file.close()


def files_of(builder, count, size, prefix):
    entries = []
    payload = bytes((i * 7 + 3) & 0xFF for i in range(size))
    for i in range(count):
        short = b'F%07d' % i + b'TXT'
        first = 0
        if size:
            first = builder.chain((size + SECTOR - 1) // SECTOR)
            builder.write_cluster_run(first, payload.ljust(SECTOR, b'\0'))
        entries += lfn_slots('%s record %07d.txt' % (prefix, i), short)
        entries.append(short_entry(short, 0x20, first, size))
    return entries


def make_flat(path):
    b = Builder(path, 65536 + 65536 * 5 * 32 // SECTOR + 16)
    b.finish(files_of(b, 65536, 64, 'Flat'))


def make_many(path):
    folders, per = 1280, 1024
    b = Builder(path, folders * (per * 5 * 32 // SECTOR + 1) + 64)
    root = []
    for f in range(folders):
        short = b'D%07d   ' % f
        first = b.next
        entries = [short_entry(b'.          ', 0x10, first, 0), short_entry(b'..         ', 0x10, 0, 0)]
        entries += files_of(b, per, 0, 'Folder %04d' % f)
        count = (len(entries) * 32 + SECTOR - 1) // SECTOR
        # The folder's own run was not taken yet: take it now, its first cluster as planned.
        first = b.chain(count)
        entries[0] = short_entry(b'.          ', 0x10, first, 0)
        b.folder(entries, first)
        root += lfn_slots('Folder %04d' % f, short)
        root.append(short_entry(short, 0x10, first, 0))
    b.finish(root)


def make_deep(path):
    # Folders nested 3000 deep: what a reader holds grows with the depth alone, never with the
    # text written before (inspect --json's closing brackets included).
    subprocess.run(['mkfs.fat', '-C', '-F', '16', '-s', '2', path, '8192'], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(['python3', os.path.join(os.path.dirname(__file__), '..', 'fuzz',
                                            'fatimage.py'), 'nest', path, '3000'], check=True)


def measure(argv, log):
    start = time.monotonic()
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    with open(log, 'wb') as out:
        result = subprocess.run(['/usr/bin/time', '-f', '%M', '-o', log + '.rss'] + argv,
                                stdout=out, stderr=subprocess.STDOUT)
    seconds = time.monotonic() - start
    with open(log + '.rss') as f:
        rss = int(f.read().split()[-1])
    return seconds, rss, result.returncode


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--kt48pack', default=os.path.join(os.path.dirname(__file__), '..',
                                                           'build', 'release', 'packer',
                                                           'kt48pack'))
    parser.add_argument('--work', default='/tmp/kt48-read-scale')
    parser.add_argument('--only', choices=['flat', 'many', 'deep'])
    parser.add_argument('--skip-check', action='store_true')
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    for name, make in (('flat', make_flat), ('many', make_many), ('deep', make_deep)):
        if args.only and args.only != name:
            continue
        image = os.path.join(args.work, name + '.img')
        if not os.path.exists(image):
            started = time.monotonic()
            make(image + '.part')
            os.rename(image + '.part', image)
            print('%s: made %s in %.1f s' % (name, image, time.monotonic() - started))
        out = os.path.join(args.work, name + '.out')
        copy = os.path.join(args.work, name + '.copy')
        for path in (out, copy):
            # rm: shutil.rmtree recurses once per level and stops at Python's limit (3000 deep).
            subprocess.run(['rm', '-rf', path], check=True)
        # diff compares the image with a copy of it: every entry of both read and matched.
        subprocess.run(['cp', '--sparse=always', image, copy + '.img'], check=True)
        subprocess.run(['sync'])
        runs = [('extract', [args.kt48pack, 'extract', image, out])]
        if not args.skip_check:
            runs += [('inspect', [args.kt48pack, 'inspect', image]),
                     ('diff', [args.kt48pack, 'diff', image, copy + '.img']),
                     ('json', [args.kt48pack, 'inspect', '--json', image]),
                     ('check', [args.kt48pack, 'check', image])]
        for title, argv in runs:
            seconds, rss, status = measure(argv, os.path.join(args.work, name + '.' + title))
            print('%s: kt48pack %-8s %7.2f s  %8.1f MiB  exit %d' % (name, title, seconds,
                                                                   rss / 1024, status))
        subprocess.run(['sync'])
        seconds, rss, status = measure(['cp', '-r', out, copy], os.path.join(args.work, name + '.cp'))
        print('%s: cp -r            %7.2f s  %8.1f MiB  exit %d' % (name, seconds, rss / 1024,
                                                                   status))
        seconds, rss, status = measure(['sync'], os.path.join(args.work, name + '.sync'))
        print('%s: sync after cp    %7.2f s' % (name, seconds))


if __name__ == '__main__':
    sys.exit(main())
