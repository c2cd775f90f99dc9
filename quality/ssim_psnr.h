// Picture quality measures: structural similarity (SSIM) over overlapping
// 8x8 windows, sums of squared errors (SSE), PSNR with a cap, and the rules
// that combine plane figures into frame and run figures.
//
// A plane is a pointer to its first sample, a stride (samples between the
// starts of two rows), a width and a height. 8-bit planes hold bytes; 16-bit
// planes hold unsigned 16-bit samples in machine byte order. The two planes
// of a comparison share width and height; each has its own stride.
#ifndef QUALITY_SSIM_PSNR_H
#define QUALITY_SSIM_PSNR_H

#include <stdint.h>

// The largest PSNR ever reported, and the figure for identical planes.
constexpr double PSNR_CAP = 100.0;

// SSIM stabilising constants for the 64 samples of a window:
// (0.01 * peak)^2 * 4096 and (0.03 * peak)^2 * 4096, rounded.
struct ssim_constants {
  double c1;
  double c2;
};

// The constants of 8-bit planes.
ssim_constants ssim_constants_8bit();

// The constants of 16-bit planes at `depth`: 10 and 12 have their own, any
// other depth gets 0 and 0 (so flat windows give 0/0).
ssim_constants ssim_constants_for_depth(int depth);

// Peak sample value for PSNR: 1023 for depth 10, 4095 for depth 12, 255
// otherwise.
double psnr_peak_for_depth(int depth);

// SSIM of one window pair from its sums: s and r the sample sums, ss and rr
// the sums of squares, sr the sum of co-located products, over 64 samples.
double block_similarity(uint32_t s, uint32_t r, uint32_t ss, uint32_t rr, uint32_t sr,
                        double c1, double c2);

// Mean SSIM over the 8x8 windows whose origins lie on a 4-sample grid and
// fit inside the plane. A plane narrower or lower than 8 has no window and
// gives NaN (0/0).
double plane_ssim(const uint8_t *a, int stride_a, const uint8_t *b, int stride_b, int width,
                  int height);
double plane_ssim_high(const uint16_t *a, int stride_a, const uint16_t *b, int stride_b,
                       int width, int height, int depth);

// Sum over the plane of (a - b)^2.
uint64_t plane_sse(const uint8_t *a, int stride_a, const uint8_t *b, int stride_b, int width,
                   int height);
uint64_t plane_sse_high(const uint16_t *a, int stride_a, const uint16_t *b, int stride_b,
                        int width, int height);

// 10 * log10(peak^2 * samples / sse), at most PSNR_CAP; PSNR_CAP when sse is 0.
double sse_to_psnr(double samples, double peak, double sse);

// ---- Combining plane figures --------------------------------------------
//
// Width and height are those of the luma plane; each chroma plane is
// ((width + 1) / 2) x ((height + 1) / 2).

// Frame SSIM: 0.8 of luma plus 0.1 of each chroma plane.
double frame_ssim(double ssim_y, double ssim_u, double ssim_v);

// PSNR figures of the whole picture and of each plane.
struct psnr_figures {
  double all;
  double y;
  double u;
  double v;
};

// Sample counts a frame's PSNR is weighed with: width * height for luma, a
// quarter of that (truncated) for each chroma plane and 6/4 of it
// (truncated) for the whole picture.
int64_t frame_sample_count(int width, int height);
int64_t luma_sample_count(int width, int height);
int64_t chroma_sample_count(int width, int height);

// The PSNR figures of one frame from its plane error sums.
psnr_figures frame_psnr(int width, int height, double peak, uint64_t sse_y, uint64_t sse_u,
                        uint64_t sse_v);

// The PSNR figures of a run of `frames` frames from its error sums over all
// frames, with the sample counts taken over the whole run.
psnr_figures global_psnr(int frames, int width, int height, double peak, double sse_y,
                         double sse_u, double sse_v);

// The single-number score: 100 * (average SSIM)^8.
double similarity_score(double average_ssim);

#endif
