/* The floor of the benchmark: what any image builder must at least do with a tree.
 *
 *     floor TREE OUTPUT CLUSTER_BYTES [--sync]
 *
 * Reads every regular file below TREE once and writes its bytes into the new file OUTPUT, each
 * file starting at the next multiple of CLUSTER_BYTES, as a FAT volume places files in clusters.
 * No names, no tables, no folders: the time of reading the tree and writing its data. With
 * --sync, the output is also made durable (fsync) before the program ends, as a builder that
 * replaces images atomically must do before its rename. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kBlock = 1 << 20 };

static int g_output = -1;
static uint64_t g_offset;
static uint64_t g_cluster;
static unsigned char g_block[kBlock] __attribute__((aligned(4096)));

static int copy_one(const char* path, const struct stat* facts, int kind, struct FTW* where) {
    (void)where;
    if (kind != FTW_F || !S_ISREG(facts->st_mode)) {
        return 0;
    }
    const int input = open(path, O_RDONLY | O_CLOEXEC);
    if (input < 0) {
        perror(path);
        return 1;
    }
    uint64_t at = g_offset;
    ssize_t got;
    while ((got = read(input, g_block, kBlock)) > 0) {
        if (pwrite(g_output, g_block, (size_t)got, (off_t)at) != got) {
            perror("pwrite");
            close(input);
            return 1;
        }
        at += (uint64_t)got;
    }
    close(input);
    if (got < 0) {
        perror(path);
        return 1;
    }
    g_offset += (at - g_offset + g_cluster - 1) / g_cluster * g_cluster;
    return 0;
}

int main(int argc, char** argv) {
    const int sync = argc == 5 && strcmp(argv[4], "--sync") == 0;
    if ((argc != 4 && !sync) || (g_cluster = strtoull(argv[3], NULL, 10)) == 0) {
        fprintf(stderr, "usage: floor TREE OUTPUT CLUSTER_BYTES [--sync]\n");
        return 2;
    }
    g_output = open(argv[2], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (g_output < 0) {
        perror(argv[2]);
        return 1;
    }
    const int failed = nftw(argv[1], copy_one, 64, FTW_PHYS);
    if ((sync && fsync(g_output) != 0) || close(g_output) != 0 || failed != 0) {
        return 1;
    }
    return 0;
}
