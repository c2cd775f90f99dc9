/* The public interface of libqel6, the VP8/VP9 codec library.
 *
 * A plain C interface: handles and records, status codes, and free
 * functions. Usable from C and C++; every program of the suite but the
 * quality tool links it. */
#ifndef QEL_CODEC_H
#define QEL_CODEC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QEL_API __attribute__((visibility("default")))
#else
#define QEL_API
#endif

/* Interface versions a caller states at initialisation; a different value
 * is refused with QEL_CODEC_ABI_MISMATCH. */
#define QEL_ENCODER_ABI_VERSION 23
#define QEL_DECODER_ABI_VERSION 12

/* Status of every operation that can fail. */
typedef enum qel_codec_err_t {
  QEL_CODEC_OK = 0,
  QEL_CODEC_ERROR = 1,              /* unspecified error */
  QEL_CODEC_MEM_ERROR = 2,          /* out of memory */
  QEL_CODEC_ABI_MISMATCH = 3,       /* wrong interface version */
  QEL_CODEC_INCAPABLE = 4,          /* the codec lacks the capability */
  QEL_CODEC_UNSUP_BITSTREAM = 5,    /* the bitstream is not supported */
  QEL_CODEC_UNSUP_FEATURE = 6,      /* the stream uses an unsupported feature */
  QEL_CODEC_CORRUPT_FRAME = 7,      /* the frame is corrupt or truncated */
  QEL_CODEC_INVALID_PARAM = 8,      /* an argument is invalid */
  QEL_CODEC_LIST_END = 9            /* an iterator has no more items */
} qel_codec_err_t;

/* ---- Images ------------------------------------------------------------ */

#define QEL_IMG_FMT_PLANAR 0x100
#define QEL_IMG_FMT_UV_FLIP 0x200
#define QEL_IMG_FMT_HIGHBITDEPTH 0x800

typedef enum qel_img_fmt_t {
  QEL_IMG_FMT_NONE = 0,
  QEL_IMG_FMT_I420 = 0x102,
  QEL_IMG_FMT_I422 = 0x105,
  QEL_IMG_FMT_I444 = 0x106,
  QEL_IMG_FMT_I440 = 0x107,
  QEL_IMG_FMT_YV12 = 0x301,
  QEL_IMG_FMT_I42016 = 0x902,
  QEL_IMG_FMT_I42216 = 0x905,
  QEL_IMG_FMT_I44416 = 0x906,
  QEL_IMG_FMT_I44016 = 0x907
} qel_img_fmt_t;

#define QEL_PLANE_Y 0
#define QEL_PLANE_U 1
#define QEL_PLANE_V 2
#define QEL_PLANE_ALPHA 3

/* A picture: up to four planes (Y, U, V, alpha) with their row pitches in
 * bytes. A sample takes two bytes when format has QEL_IMG_FMT_HIGHBITDEPTH.
 * `stored_*` is the allocated size (aligned), `display_*` the visible size. */
typedef struct qel_image {
  unsigned int format;
  unsigned int stored_width;
  unsigned int stored_height;
  unsigned int depth; /* bits per sample of the content (8, 10, 12); 0 unknown */
  unsigned int display_width;
  unsigned int display_height;
  unsigned int chroma_shift_x;
  unsigned int chroma_shift_y;
  unsigned char *plane[4];
  int pitch[4];
  int bits_per_pixel; /* bits per pixel over all planes, for the format */
  void *user_priv;
  /* Ownership, for qel_img_free: the sample buffer and the record itself
   * are freed only when the library allocated them. */
  unsigned char *img_data;
  int img_data_owner;
  int self_allocd;
} qel_image;

/* Allocates the sample buffer of an image of the given format and size,
 * every plane start and pitch a multiple of `align` (a power of two, 1 to
 * 65536). Fills `image`, or a record allocated here when `image` is null,
 * and returns it; null on a bad argument or when memory runs out. */
QEL_API qel_image *qel_img_alloc(qel_image *image, unsigned int format,
                                 unsigned int width, unsigned int height,
                                 unsigned int align);
/* Frees what qel_img_alloc allocated; a descriptor the library handed out
 * (a reference picture, a decoded picture) or one the caller built is left
 * alone, so freeing any descriptor is safe. */
QEL_API void qel_img_free(qel_image *image);

/* ---- Interfaces and contexts ------------------------------------------- */

typedef struct qel_iface qel_iface;

QEL_API qel_iface *qel_codec_vp8_cx(void);
QEL_API qel_iface *qel_codec_vp9_cx(void);
QEL_API qel_iface *qel_codec_vp8_dx(void);
QEL_API qel_iface *qel_codec_vp9_dx(void);

QEL_API const char *qel_codec_iface_name(const qel_iface *iface);

struct qel_codec_priv;
struct qel_enc_config;

/* Caller-owned context. Clear it (every field zero) before initialising;
 * the fields are the library's. It keeps the last status and error texts. */
typedef struct qel_codec_ctx {
  const char *name;       /* interface name, once initialised */
  qel_iface *iface;
  qel_codec_err_t err;    /* status of the last operation */
  const char *err_detail; /* detail text of the last failure, or null */
  long init_flags;
  struct qel_codec_priv *priv;
} qel_codec_ctx;

/* Initialisation flags. */
#define QEL_CODEC_USE_PSNR 0x10000        /* encoder: emit quality packets */
#define QEL_CODEC_USE_POSTPROC 0x10000    /* decoder: allow post-processing */
#define QEL_CODEC_USE_HIGHBITDEPTH 0x40000 /* encoder: 16-bit input samples */

QEL_API const char *qel_codec_error(const qel_codec_ctx *ctx);
QEL_API const char *qel_codec_error_detail(const qel_codec_ctx *ctx);
QEL_API const char *qel_codec_err_to_string(qel_codec_err_t status);

/* Releases everything the context holds; the context can be initialised
 * again afterwards. */
QEL_API qel_codec_err_t qel_codec_destroy(qel_codec_ctx *ctx);

/* ---- Encoder configuration --------------------------------------------- */

typedef struct qel_rational {
  int num; /* a time-base unit lasts num/den seconds */
  int den;
} qel_rational;

typedef struct qel_fixed_buf {
  void *buf;
  size_t size;
} qel_fixed_buf;

enum qel_pass_mode { QEL_PASS_ONE = 0, QEL_PASS_FIRST = 1, QEL_PASS_LAST = 2 };
enum qel_rate_mode { QEL_RATE_VBR = 0, QEL_RATE_CBR = 1, QEL_RATE_CQ = 2, QEL_RATE_Q = 3 };
enum qel_keyframe_mode { QEL_KF_DISABLED = 0, QEL_KF_AUTO = 1 };

/* Error-resilience flags. */
#define QEL_RESILIENCE_DEFAULT 0x1    /* no context carried across frames */
#define QEL_RESILIENCE_PARTITIONS 0x2 /* independently decodable partitions */

#define QEL_TS_MAX_LAYERS 5
#define QEL_TS_MAX_PERIODICITY 16
#define QEL_SS_MAX_LAYERS 5
#define QEL_MAX_LAYERS 12

typedef struct qel_enc_config {
  unsigned int usage;
  unsigned int thread_count;
  unsigned int profile_index;
  unsigned int frame_width;
  unsigned int frame_height;
  int stream_bit_depth;          /* 8, 10 or 12 */
  unsigned int source_bit_depth; /* bits per sample of the input pictures */
  qel_rational time_base;

  unsigned int resilience_flags;
  int pass_mode;                 /* enum qel_pass_mode */
  qel_fixed_buf first_pass_stats; /* last pass: all first-pass packets, back to back */
  unsigned int lookahead_frames;

  /* Frame dropping and spatial resizing. */
  unsigned int drop_threshold;   /* buffer fullness percent below which frames drop; 0 never */
  unsigned int resize_enabled;
  unsigned int resize_up_threshold;
  unsigned int resize_down_threshold;

  /* Rate control. */
  int rate_mode;                 /* enum qel_rate_mode */
  unsigned int bitrate_kbps;
  unsigned int quantizer_min;    /* 0-63 */
  unsigned int quantizer_max;    /* 0-63 */
  unsigned int cq_level;         /* constant-quality level for QEL_RATE_CQ and QEL_RATE_Q, 0-63 */
  unsigned int undershoot_percent;
  unsigned int overshoot_percent;
  unsigned int buffer_ms;
  unsigned int buffer_initial_ms;
  unsigned int buffer_optimal_ms;
  unsigned int vbr_bias_percent;
  unsigned int vbr_min_section_percent;
  unsigned int vbr_max_section_percent;

  /* Key frames. */
  int keyframe_mode;             /* enum qel_keyframe_mode */
  unsigned int keyframe_min_interval;
  unsigned int keyframe_max_interval;

  /* Layers. Bitrates are cumulative: entry i is the target of layers 0..i. */
  unsigned int spatial_layer_count;
  unsigned int temporal_layer_count;
  unsigned int temporal_layer_bitrate[QEL_TS_MAX_LAYERS];
  unsigned int temporal_decimator[QEL_TS_MAX_LAYERS];
  unsigned int temporal_period;
  unsigned int temporal_pattern[QEL_TS_MAX_PERIODICITY];
  unsigned int layer_bitrate[QEL_MAX_LAYERS];         /* spatial x temporal, VP9 */
  unsigned int spatial_layer_bitrate[QEL_SS_MAX_LAYERS];
  int temporal_scheme;
} qel_enc_config;

/* Fills `config` with the codec's defaults; `usage` must be 0. */
QEL_API qel_codec_err_t qel_codec_enc_config_default(qel_iface *iface,
                                                     qel_enc_config *config,
                                                     unsigned int usage);
QEL_API qel_codec_err_t qel_codec_enc_init_ver(qel_codec_ctx *ctx, qel_iface *iface,
                                               const qel_enc_config *config,
                                               long flags, int version);
/* Applies a changed configuration to an initialised encoder. */
QEL_API qel_codec_err_t qel_codec_enc_config_set(qel_codec_ctx *ctx,
                                                 const qel_enc_config *config);

/* ---- Encoding ---------------------------------------------------------- */

/* Per-frame encode flags. */
#define EFLAG_FORCE_KEY 0x1
#define EFLAG_NO_REF_LAST 0x10000
#define EFLAG_NO_REF_GOLDEN 0x20000
#define EFLAG_NO_UPD_LAST 0x40000
#define EFLAG_NO_UPD_ENTROPY 0x100000
#define EFLAG_NO_REF_ALTREF 0x200000
#define EFLAG_NO_UPD_GOLDEN 0x400000
#define EFLAG_NO_UPD_ALTREF 0x800000

/* Deadlines. */
#define QEL_DL_REALTIME 1
#define QEL_DL_GOOD_QUALITY 1000000
#define QEL_DL_BEST_QUALITY 0

/* Encodes one picture, or flushes the encoder when `image` is null. */
QEL_API qel_codec_err_t qel_codec_encode(qel_codec_ctx *ctx, const qel_image *image,
                                         int64_t pts, unsigned long duration,
                                         long flags, unsigned long deadline);

enum qel_packet_kind {
  QEL_PACKET_FRAME = 0,
  QEL_PACKET_STATS = 1,
  QEL_PACKET_QUALITY = 3
};

/* Frame packet flags. */
#define QEL_FRAME_IS_KEY 0x1
#define QEL_FRAME_IS_HIDDEN 0x2     /* not shown by a decoder */
#define QEL_FRAME_IS_FRAGMENT 0x8   /* a partial frame */
#define QEL_FRAME_IS_DROPPABLE 0x10 /* no later frame predicts from it */

/* One output of the encoder, valid until the next encode call. */
typedef struct qel_packet {
  int kind; /* enum qel_packet_kind */
  /* Frame and statistics packets. */
  void *buf;
  size_t size;
  /* Frame packets. */
  int64_t pts;
  unsigned long duration;
  uint32_t flags;
  int partition_id;
  uint8_t spatial_layer_encoded[QEL_SS_MAX_LAYERS];
  size_t layer_sizes[QEL_SS_MAX_LAYERS]; /* bytes of each spatial layer's frame */
  /* Quality packets: whole picture, then Y, U, V. */
  unsigned int samples[4];
  uint64_t sse[4];
  double psnr[4];
} qel_packet;

/* Set *iterator to null before the first call of a drain. Returns the next
 * packet or null when there is none. */
QEL_API const qel_packet *qel_codec_get_cx_data(qel_codec_ctx *ctx, const void **iterator);

/* ---- Decoding ---------------------------------------------------------- */

typedef struct qel_dec_config {
  unsigned int threads;
  unsigned int width;
  unsigned int height;
} qel_dec_config;

QEL_API qel_codec_err_t qel_codec_dec_init_ver(qel_codec_ctx *ctx, qel_iface *iface,
                                               const qel_dec_config *config,
                                               long flags, int version);
/* Decodes one compressed frame (for VP9, a frame or a superframe).
 * `user_priv` is stored in the released pictures. */
QEL_API qel_codec_err_t qel_codec_decode(qel_codec_ctx *ctx, const uint8_t *data,
                                         unsigned int size, void *user_priv,
                                         long deadline);
/* The pictures released by the last decode call, one per call; null when
 * there is none left. A picture belongs to the library and stays valid
 * until the next decode call. */
QEL_API qel_image *qel_codec_get_frame(qel_codec_ctx *ctx, const void **iterator);

/* ---- Controls ------------------------------------------------------------ */

enum qel_control_id {
  CTRL_SET_REFERENCE = 1,
  CTRL_SET_POST_PROCESSING = 3,
  CTRL_SET_ROI_MAP = 8,
  CTRL_SET_ACTIVE_MAP = 9,
  CTRL_SET_CPU_USED = 13,
  CTRL_SET_AUTO_ALT_REF = 14,
  CTRL_SET_NOISE_SENSITIVITY = 15,
  CTRL_SET_STATIC_THRESHOLD = 17,
  CTRL_SET_TOKEN_PARTITIONS = 18,
  CTRL_SET_MAX_INTRA_BITRATE_PCT = 26,
  CTRL_SET_GOLDEN_CBR_BOOST_PCT = 29,
  CTRL_SET_TEMPORAL_LAYER_ID = 30,
  CTRL_SET_SCREEN_CONTENT_MODE = 31,
  CTRL_SET_LOSSLESS = 32,
  CTRL_SET_TILE_COLUMNS = 33,
  CTRL_SET_FRAME_PARALLEL_DECODING = 35,
  CTRL_SET_AQ_MODE = 36,
  CTRL_SET_FRAME_PERIODIC_BOOST = 37,
  CTRL_SET_VP9_NOISE_SENSITIVITY = 38,
  CTRL_SET_SVC = 39,
  CTRL_SET_SVC_PARAMETERS = 41,
  CTRL_SET_SVC_LAYER_ID = 42,
  CTRL_SET_TUNE_CONTENT = 43,
  CTRL_GET_SVC_LAYER_ID = 44,
  CTRL_SET_SVC_REF_FRAME_CONFIG = 52,
  CTRL_SET_ROW_MT = 55,
  CTRL_SET_VP8_GOLDEN_CBR_BOOST_PCT = 58,
  CTRL_SET_SVC_INTER_LAYER_PRED = 60,
  CTRL_SET_SVC_FRAME_DROP_LAYER = 61,
  CTRL_GET_VP9_REFERENCE = 128
};

/* Reference buffers named by CTRL_SET_REFERENCE. */
enum qel_ref_frame_type { QEL_LAST_FRAME = 1, QEL_GOLDEN_FRAME = 2, QEL_ALTREF_FRAME = 4 };

typedef struct qel_reference_frame {
  int frame_type; /* enum qel_ref_frame_type */
  qel_image image;
} qel_reference_frame;

typedef struct qel_vp9_reference {
  int reference_index; /* 0 to 7 */
  qel_image image;     /* filled in: a descriptor of the reference picture */
} qel_vp9_reference;

/* Post-processing flag bits. */
#define QEL_PP_DEBLOCK 0x1
#define QEL_PP_DERING 0x2
#define QEL_PP_ADD_NOISE 0x4
#define QEL_PP_TEMPORAL 0x8

typedef struct qel_post_processing_config {
  int processing_flags;
  int deblocking_level;
  int noise_level;
} qel_post_processing_config;

/* Region-of-interest map on 16x16 blocks, applied through segmentation. */
typedef struct qel_roi_map {
  uint8_t enabled;
  unsigned char *segment_map; /* map_rows x map_cols segment ids, raster order */
  unsigned int map_rows;
  unsigned int map_cols;
  int segment_delta_q[8];
  int segment_delta_lf[8];
  int skip[8];
  int ref_frame[8];
  unsigned int static_threshold[4];
} qel_roi_map;

/* Active map on 16x16 blocks: 1 active, 0 inactive; a null map makes every
 * block active again. */
typedef struct qel_active_map {
  unsigned char *active_map;
  unsigned int map_rows;
  unsigned int map_cols;
} qel_active_map;

typedef struct qel_svc_layer_id {
  int spatial_id;
  int temporal_id;
  int temporal_id_per_spatial[QEL_SS_MAX_LAYERS];
} qel_svc_layer_id;

typedef struct qel_svc_extra_config {
  int layer_quant_max[QEL_MAX_LAYERS];
  int layer_quant_min[QEL_MAX_LAYERS];
  int scale_num[QEL_MAX_LAYERS];
  int scale_den[QEL_MAX_LAYERS];
  int layer_speed[QEL_MAX_LAYERS];
  int layering_scheme;
} qel_svc_extra_config;

typedef struct qel_svc_frame_drop {
  int drop_thresholds[QEL_SS_MAX_LAYERS];
  int drop_mode;
  int max_consecutive_drops;
} qel_svc_frame_drop;

typedef struct qel_svc_ref_config {
  int last_index[QEL_SS_MAX_LAYERS];
  int golden_index[QEL_SS_MAX_LAYERS];
  int altref_index[QEL_SS_MAX_LAYERS];
  int update_slots[QEL_SS_MAX_LAYERS];
  int update_last[QEL_SS_MAX_LAYERS];
  int update_golden[QEL_SS_MAX_LAYERS];
  int update_altref[QEL_SS_MAX_LAYERS];
  int use_last[QEL_SS_MAX_LAYERS];
  int use_golden[QEL_SS_MAX_LAYERS];
  int use_altref[QEL_SS_MAX_LAYERS];
  int64_t duration[QEL_SS_MAX_LAYERS];
} qel_svc_ref_config;

/* Sends a control to the codec: one integer or one record pointer, as the
 * control's identifier says. */
QEL_API qel_codec_err_t qel_codec_control_(qel_codec_ctx *ctx, int ctrl_id, ...);

#ifdef __cplusplus
}
#endif

#endif /* QEL_CODEC_H */
