// Raw planar frames: Y, then U, then V, each plane its visible rows top to
// bottom, each row exactly its visible width in samples, with no headers and
// nothing between rows or planes. A 16-bit sample is stored least
// significant byte first. An image's pitch only says where its rows lie in
// memory; the file holds the visible area alone.
#ifndef COMMON_RAW_FRAMES_H
#define COMMON_RAW_FRAMES_H

#include <stddef.h>
#include <stdio.h>

#include "common/qel_codec.h"

// Bytes per sample: 2 for 16-bit formats, else 1.
int image_sample_bytes(const qel_image *image);

// Visible size of plane 0 (Y), 1 (U) or 2 (V) in samples. A subsampled
// chroma plane rounds up, (display size + 1) >> shift.
unsigned int plane_width(const qel_image *image, int plane);
unsigned int plane_height(const qel_image *image, int plane);

// Bytes of one visible row of the plane.
size_t plane_row_bytes(const qel_image *image, int plane);

// Start of row `row` of a plane; the pitch may be negative.
unsigned char *image_row(const qel_image *image, int plane, unsigned int row);

// Reads one frame into the image's Y, U and V planes, one read per row.
// Returns 1 when every row was read whole, 0 at the first short read (the
// rest of the frame is then left unread).
int read_image(qel_image *image, FILE *file);

// Writes the visible area of the Y, U and V planes, one write per row.
// Write errors are left to the caller to notice on the stream.
void write_image(const qel_image *image, FILE *file);

#endif
