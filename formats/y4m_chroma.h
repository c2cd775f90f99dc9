// Conversions of Y4M chroma layouts to 8-bit 4:2:0 with JPEG siting (chroma
// centred between two luma columns and two luma rows), and the line filters
// they are built from.
//
// The Y4M reader has read the luma plane straight into the output buffer and
// the stream's chroma planes, at their own size, into the side buffer; a
// converter fills the two output chroma planes behind the luma plane. Where
// it needs scratch space it uses the side buffer behind the two stream
// planes.
#ifndef FORMATS_Y4M_CHROMA_H
#define FORMATS_Y4M_CHROMA_H

#include <stddef.h>

struct y4m_source;

// Line filters. Each reads `count` samples `src_step` apart and writes
// samples `dst_step` apart; a tap that falls outside the line takes the
// nearest end sample. Every output is clamp((sum of taps * samples + 64) >> 7,
// 0, 255), so a flat line stays flat.

// Moves the sample sites a quarter sample towards higher indices; `count`
// outputs.
void chroma_shift_right(unsigned char *dst, ptrdiff_t dst_step, const unsigned char *src,
                        ptrdiff_t src_step, int count);
// Moves the sample sites a quarter sample towards lower indices; `count`
// outputs.
void chroma_shift_up(unsigned char *dst, ptrdiff_t dst_step, const unsigned char *src,
                     ptrdiff_t src_step, int count);
// Halves the sample count: outputs for inputs 0, 2, 4, ..., (count + 1) / 2
// of them.
void chroma_halve(unsigned char *dst, ptrdiff_t dst_step, const unsigned char *src,
                  ptrdiff_t src_step, int count);

// Converters, one per stream layout, with the reader's converter signature.
void convert_none(y4m_source *source, unsigned char *out, unsigned char *side);
void convert_420mpeg2(y4m_source *source, unsigned char *out, unsigned char *side);
void convert_420paldv(y4m_source *source, unsigned char *out, unsigned char *side);
void convert_422jpeg(y4m_source *source, unsigned char *out, unsigned char *side);
void convert_422(y4m_source *source, unsigned char *out, unsigned char *side);
void convert_444(y4m_source *source, unsigned char *out, unsigned char *side);
void convert_mono(y4m_source *source, unsigned char *out, unsigned char *side);

#endif
