#!/usr/bin/env python3
"""FAT images for fuzzing and the differential test: damage one on purpose, or write the sparse
form that the fuzz targets read (see fuzz/sparse_disk.h).

  fatimage.py damage KIND IMAGE   damages IMAGE in place (kinds: fatimage.py kinds)
  fatimage.py nest IMAGE DEPTH    adds folders D nested DEPTH deep to the root of a fresh volume,
                                  the deepest holding BOTTOM.TXT
  fatimage.py gpt IMAGE OUT       OUT: a GPT disk holding the volume IMAGE as its first partition
  fatimage.py sparse IMAGE OUT [--sectors N] [--program HEX]
"""
import struct
import sys

SECTOR = 512


class Volume:
    """A FAT12/16/32 volume at the start of a raw image, read from its boot sector."""

    def __init__(self, data):
        self.d = data
        b = data
        self.spc = b[13]
        self.reserved = struct.unpack_from('<H', b, 14)[0]
        self.fats = b[16]
        self.root_entries = struct.unpack_from('<H', b, 17)[0]
        total = struct.unpack_from('<H', b, 19)[0] or struct.unpack_from('<I', b, 32)[0]
        self.fat_size = struct.unpack_from('<H', b, 22)[0] or struct.unpack_from('<I', b, 36)[0]
        self.root_sectors = (self.root_entries * 32 + SECTOR - 1) // SECTOR
        self.data_start = self.reserved + self.fats * self.fat_size + self.root_sectors
        clusters = (total - self.data_start) // self.spc
        self.bits = 12 if clusters < 4085 else 16 if clusters < 65525 else 32
        self.root_cluster = struct.unpack_from('<I', b, 44)[0] if self.bits == 32 else 0

    def cluster_offset(self, n):
        return (self.data_start + (n - 2) * self.spc) * SECTOR

    def fat_get(self, n):
        base = self.reserved * SECTOR
        if self.bits == 12:
            v = struct.unpack_from('<H', self.d, base + n * 3 // 2)[0]
            return v >> 4 if n & 1 else v & 0xFFF
        if self.bits == 16:
            return struct.unpack_from('<H', self.d, base + n * 2)[0]
        return struct.unpack_from('<I', self.d, base + n * 4)[0] & 0x0FFFFFFF

    def fat_set(self, n, value):
        for copy in range(self.fats):
            base = (self.reserved + copy * self.fat_size) * SECTOR
            if self.bits == 12:
                at = base + n * 3 // 2
                v = struct.unpack_from('<H', self.d, at)[0]
                v = (v & 0x000F) | (value << 4) if n & 1 else (v & 0xF000) | value
                struct.pack_into('<H', self.d, at, v)
            elif self.bits == 16:
                struct.pack_into('<H', self.d, base + n * 2, value)
            else:
                struct.pack_into('<I', self.d, base + n * 4, value)

    def chain(self, first):
        out = []
        n = first
        while 2 <= n < 0x0FFFFFF0 and n not in out and len(out) < 100000:
            out.append(n)
            n = self.fat_get(n)
            if (self.bits == 12 and n >= 0xFF8) or (self.bits == 16 and n >= 0xFFF8):
                break
        return out

    def dir_entries(self, first_cluster=None):
        """Byte offsets of the 32-byte entries of a folder (None: the root)."""
        if first_cluster is None and self.bits != 32:
            start = (self.reserved + self.fats * self.fat_size) * SECTOR
            return [start + i * 32 for i in range(self.root_entries)]
        out = []
        for c in self.chain(first_cluster or self.root_cluster):
            start = self.cluster_offset(c)
            out += [start + i * 32 for i in range(self.spc * SECTOR // 32)]
        return out

    def find(self, short, folder=None):
        """Offset of the entry with this 11-byte short name."""
        want = short.encode('latin-1') if isinstance(short, str) else short
        for at in self.dir_entries(folder):
            if self.d[at] == 0:
                break
            if self.d[at + 11] != 0x0F and bytes(self.d[at:at + 11]) == want:
                return at
        raise SystemExit('fatimage: no entry %r' % want)

    def run_before(self, at):
        """Offsets of the long-name slots right in front of an entry, nearest first."""
        out = []
        p = at - 32
        while p >= 0 and self.d[p + 11] == 0x0F and self.d[p] != 0xE5:
            out.append(p)
            p -= 32
        return out

    def first_cluster(self, at):
        lo = struct.unpack_from('<H', self.d, at + 26)[0]
        hi = struct.unpack_from('<H', self.d, at + 20)[0] if self.bits == 32 else 0
        return hi << 16 | lo

    def size(self, at):
        return struct.unpack_from('<I', self.d, at + 28)[0]

    def set_size(self, at, n):
        struct.pack_into('<I', self.d, at + 28, n)

    def end_mark(self):
        return {12: 0xFFF, 16: 0xFFFF, 32: 0x0FFFFFFF}[self.bits]

    def free_entry(self, folder=None):
        for at in self.dir_entries(folder):
            if self.d[at] == 0:
                return at
        raise SystemExit('fatimage: folder full')


# The names the base images hold (see the differential test and make-seeds):
#   LONGFILE.TXT  "long file name of the test.txt" (three slots), FILE2.BIN (several clusters),
#   SUB/ with INNER.TXT, and SMALL.TXT.
LONG = 'LONGFI~1TXT'
MULTI = 'FILE2   BIN'
SUB = 'SUB        '
SMALL = 'SMALL   TXT'


def lfn_bad_checksum(v):
    for slot in v.run_before(v.find(LONG)):
        v.d[slot + 13] ^= 0x5A


def lfn_missing_slot(v):
    run = v.run_before(v.find(LONG))
    v.d[run[1]] = 0xE5  # the middle slot reads as deleted


def lfn_orphan(v):
    # A copy of the first slot of a run, alone in a free entry at the end of the root.
    slot = v.run_before(v.find(LONG))[-1]
    free = v.free_entry()
    v.d[free:free + 32] = v.d[slot:slot + 32]


def lfn_out_of_order(v):
    run = v.run_before(v.find(LONG))
    a, b = run[0], run[1]
    v.d[a:a + 32], v.d[b:b + 32] = bytes(v.d[b:b + 32]), bytes(v.d[a:a + 32])


def lfn_without_short(v):
    # The short entry of a long name becomes a second long-name slot of another checksum.
    at = v.find(LONG)
    v.d[at:at + 32] = bytes([0x41]) + 'x'.encode('utf-16-le') + b'\0\0' + b'\xff' * 6 + \
        bytes([0x0F, 0, 0x11]) + b'\xff' * 12 + b'\0\0' + b'\xff' * 4


def lfn_unit(v, index, unit):
    """Sets unit index of LONG's long name (slots nearest the entry hold the first parts)."""
    offsets = (1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30)
    slot = v.run_before(v.find(LONG))[index // 13]
    struct.pack_into('<H', v.d, slot + offsets[index % 13], unit)


def lfn_nul_middle(v):
    # "long file name of the test.txt" read up to its first NUL: "long " (a blank at its end).
    lfn_unit(v, 5, 0)


def lfn_trailing_dot(v):
    # The name ends in a dot: "long file name of the test.tx.".
    lfn_unit(v, 29, ord('.'))


def lfn_deleted_run(v):
    # Every slot of the run marked deleted: the short entry stands alone.
    for slot in v.run_before(v.find(LONG)):
        v.d[slot] = 0xE5


def deleted_entry(v):
    # SMALL.TXT deleted as a FAT driver deletes: first byte 0xE5, its clusters freed.
    at = v.find(SMALL)
    for n in v.chain(v.first_cluster(at)):
        v.fat_set(n, 0)
    v.d[at] = 0xE5


def high_word(v):
    # FAT12/16 keep no cluster high word: a reader must ignore one set there.
    struct.pack_into('<H', v.d, v.find(MULTI) + 20, 0x0001)


def chain_longer(v):
    at = v.find(MULTI)
    v.set_size(at, v.size(at) - v.spc * SECTOR)


def chain_shorter(v):
    at = v.find(MULTI)
    v.set_size(at, v.size(at) + 3 * v.spc * SECTOR)


def chain_loop(v):
    chain = v.chain(v.first_cluster(v.find(MULTI)))
    v.fat_set(chain[-1], chain[0])


def chain_free(v):
    # The file's second cluster is marked free: the chain breaks in the middle.
    chain = v.chain(v.first_cluster(v.find(MULTI)))
    v.fat_set(chain[0], 0)


def cross_link(v):
    small = v.find(SMALL)
    v.d[small + 26:small + 28] = v.d[v.find(MULTI) + 26:v.find(MULTI) + 28]


def folder_loop(v):
    # SUB holds an entry LOOP that is SUB itself.
    sub = v.find(SUB)
    free = v.free_entry(v.first_cluster(sub))
    v.d[free:free + 32] = v.d[sub:sub + 32]
    v.d[free:free + 11] = b'LOOP       '


def claims_more(v):
    # The boot sector and the FAT claim four times the sectors the image holds.
    total = len(v.d) // SECTOR * 4
    if v.bits == 32 or total > 0xFFFF:
        struct.pack_into('<H', v.d, 19, 0)
        struct.pack_into('<I', v.d, 32, total)
    else:
        struct.pack_into('<H', v.d, 19, total)


def bad_cluster_size(v):
    v.d[13] = 3


def first_byte_05(v):
    v.d[v.find(SMALL)] = 0x05


KINDS = {
    'lfn-bad-checksum': lfn_bad_checksum,
    'lfn-missing-slot': lfn_missing_slot,
    'lfn-orphan': lfn_orphan,
    'lfn-out-of-order': lfn_out_of_order,
    'lfn-without-short': lfn_without_short,
    'lfn-deleted-run': lfn_deleted_run,
    'lfn-nul-middle': lfn_nul_middle,
    'lfn-trailing-dot': lfn_trailing_dot,
    'deleted-entry': deleted_entry,
    'high-word': high_word,
    'chain-longer': chain_longer,
    'chain-shorter': chain_shorter,
    'chain-loop': chain_loop,
    'chain-free': chain_free,
    'cross-link': cross_link,
    'folder-loop': folder_loop,
    'claims-more': claims_more,
    'bad-cluster-size': bad_cluster_size,
    'first-byte-05': first_byte_05,
}


def nest(path, depth):
    """Folders D/D/.../D, DEPTH of them, each one cluster, and BOTTOM.TXT in the last."""
    with open(path, 'rb') as f:
        data = bytearray(f.read())
    v = Volume(data)
    end = v.end_mark()
    cluster = 2
    while v.fat_get(cluster) != 0:
        cluster += 1

    def entry(name, attributes, first, size=0):
        e = bytearray(32)
        e[0:11] = name
        e[11] = attributes
        struct.pack_into('<HHH', e, 20, first >> 16, 0, 0)
        struct.pack_into('<HI', e, 26, first & 0xFFFF, size)
        return e

    parent = None  # the root
    at = v.free_entry()
    for level in range(depth + 1):
        first = cluster
        cluster += 1
        v.fat_set(first, end)
        if level == depth:
            text = b'at the bottom\n'
            data[at:at + 32] = entry(b'BOTTOM  TXT', 0x20, first, len(text))
            start = v.cluster_offset(first)
            data[start:start + len(text)] = text
            break
        data[at:at + 32] = entry(b'D          ', 0x10, first)
        start = v.cluster_offset(first)
        data[start:start + v.spc * SECTOR] = bytes(v.spc * SECTOR)
        data[start:start + 32] = entry(b'.          ', 0x10, first)
        data[start + 32:start + 64] = entry(b'..         ', 0x10, parent or 0)
        parent = first
        at = start + 64
    if v.bits == 32:
        # The free count moved: FSInfo says it is unknown rather than wrong.
        struct.pack_into('<I', data, struct.unpack_from('<H', data, 48)[0] * SECTOR + 488,
                         0xFFFFFFFF)
    with open(path, 'wb') as f:
        f.write(data)


def gpt(image, out):
    """A protective MBR entry, a GPT header in sector 1, 128 entries from sector 2 (the second
    used), the volume from sector 2048. CRCs are left 0: readers of ours do not check them."""
    with open(image, 'rb') as f:
        volume = f.read()
    start = 2048
    sectors = start + (len(volume) + SECTOR - 1) // SECTOR
    disk = bytearray(start * SECTOR)
    struct.pack_into('<B3xB3xII', disk, 446, 0, 0xEE, 1, sectors - 1)
    disk[510:512] = b'\x55\xaa'
    header = SECTOR
    disk[header:header + 8] = b'EFI PART'
    struct.pack_into('<II', disk, header + 8, 0x00010000, 92)
    struct.pack_into('<QII', disk, header + 72, 2, 128, 128)
    entry = 2 * SECTOR + 128
    disk[entry:entry + 16] = bytes.fromhex('a2a0d0ebe5b9334487c068b6b72699c7')
    struct.pack_into('<QQ', disk, entry + 32, start, sectors - 1)
    with open(out, 'wb') as f:
        f.write(disk + volume)


def damage(kind, path, offset=0):
    with open(path, 'rb') as f:
        data = bytearray(f.read())
    volume = bytearray(data[offset:])
    KINDS[kind](Volume(volume))
    data[offset:] = volume
    with open(path, 'wb') as f:
        f.write(data)


def sparse(image, sectors=None, program=b''):
    """The fuzz input of a raw image: runs of non-zero sectors as chunks."""
    total = len(image) // SECTOR if sectors is None else sectors
    chunks = []
    n = 0
    count = (len(image) + SECTOR - 1) // SECTOR
    while n < count:
        if not any(image[n * SECTOR:(n + 1) * SECTOR]):
            n += 1
            continue
        start = n
        while n < count and n - start < 127 and any(image[n * SECTOR:(n + 1) * SECTOR]):
            n += 1
        data = bytes(image[start * SECTOR:n * SECTOR]).rstrip(b'\0')
        chunks.append(struct.pack('<IH', start * SECTOR, len(data)) + data)
    if len(chunks) > 255:
        raise SystemExit('fatimage: %d chunks, at most 255' % len(chunks))
    return struct.pack('<IB', total, len(chunks)) + b''.join(chunks) + program


def main(argv):
    if len(argv) >= 2 and argv[1] == 'kinds':
        print('\n'.join(KINDS))
    elif len(argv) == 4 and argv[1] == 'gpt':
        gpt(argv[2], argv[3])
    elif len(argv) == 4 and argv[1] == 'nest':
        nest(argv[2], int(argv[3]))
    elif len(argv) in (4, 5) and argv[1] == 'damage':
        damage(argv[2], argv[3], int(argv[4]) if len(argv) == 5 else 0)
    elif len(argv) >= 4 and argv[1] == 'sparse':
        sectors, program = None, b''
        rest = argv[4:]
        while rest:
            if rest[0] == '--sectors':
                sectors = int(rest[1])
            elif rest[0] == '--program':
                program = bytes.fromhex(rest[1])
            else:
                raise SystemExit(__doc__)
            rest = rest[2:]
        with open(argv[2], 'rb') as f:
            out = sparse(f.read(), sectors, program)
        with open(argv[3], 'wb') as f:
            f.write(out)
    else:
        raise SystemExit(__doc__)


if __name__ == '__main__':
    main(sys.argv)
