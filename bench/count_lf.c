/* The floor of any reader of a mapped file: map it, count its line feeds at
 * the speed of memory, unmap it. The benchmark compiles this into a shared
 * library and calls count_line_feeds through ctypes, in the same kind of
 * fresh process as every other tool.
 *
 * 32 bytes per step with AVX2 where the processor has it, 16 with SSE2
 * otherwise; four compares are summed before their counts are added up, so
 * the loop runs at the speed the page cache delivers. Returns the count, or
 * -1 with errno set when the file cannot be opened or mapped. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static int64_t count_tail(const unsigned char *p, const unsigned char *end) {
    int64_t count = 0;
    for (; p < end; ++p) count += *p == '\n';
    return count;
}

__attribute__((target("avx2"))) static int64_t count_avx2(const unsigned char *p, const unsigned char *end) {
    const __m256i feed = _mm256_set1_epi8('\n');
    const __m256i zero = _mm256_setzero_si256();
    __m256i total = zero;
    while (end - p >= 128 * 255) {
        /* Each byte lane counts at most 255 matches before it is summed. */
        __m256i lanes = zero;
        for (const unsigned char *stop = p + 128 * 255; p < stop; p += 128) {
            for (int k = 0; k < 4; ++k) {
                const __m256i v = _mm256_loadu_si256((const __m256i *)(p + 32 * k));
                lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(v, feed));
            }
        }
        total = _mm256_add_epi64(total, _mm256_sad_epu8(lanes, zero));
    }
    int64_t count = _mm256_extract_epi64(total, 0) + _mm256_extract_epi64(total, 1) +
                    _mm256_extract_epi64(total, 2) + _mm256_extract_epi64(total, 3);
    return count + count_tail(p, end);
}

static int64_t count_sse2(const unsigned char *p, const unsigned char *end) {
    const __m128i feed = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    __m128i total = zero;
    while (end - p >= 64 * 255) {
        __m128i lanes = zero;
        for (const unsigned char *stop = p + 64 * 255; p < stop; p += 64) {
            for (int k = 0; k < 4; ++k) {
                const __m128i v = _mm_loadu_si128((const __m128i *)(p + 16 * k));
                lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, feed));
            }
        }
        total = _mm_add_epi64(total, _mm_sad_epu8(lanes, zero));
    }
    int64_t count = _mm_cvtsi128_si64(total) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total));
    return count + count_tail(p, end);
}

int64_t count_line_feeds(const char *path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat status;
    if (fstat(fd, &status) != 0) {
        close(fd);
        return -1;
    }
    const size_t size = (size_t)status.st_size;
    if (size == 0) {
        close(fd);
        return 0;
    }
    const unsigned char *start = mmap(NULL, size, PROT_READ, MAP_SHARED, fd, 0);
    if (start == MAP_FAILED) {
        close(fd);
        return -1;
    }
    const int64_t count = __builtin_cpu_supports("avx2") ? count_avx2(start, start + size)
                                                          : count_sse2(start, start + size);
    munmap((void *)start, size);
    close(fd);
    return count;
}
