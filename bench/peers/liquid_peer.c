/* liquid-dsp's DSSS and flexible frames as an acoustic modem, for the
 * side-by-side comparison in compare.sh: a frame is generated at complex
 * baseband (4800 samples/s), interpolated by 10 and mixed up to an 18.5 kHz
 * carrier at 48 kHz; the receiver mixes down, decimates and runs the frame
 * synchroniser. Payloads are checked by liquid's CRC-32.
 *
 *   liquid_peer encode dsss|flex HEX out.wav
 *   liquid_peer decode dsss|flex in.wav      (prints the hex of each good payload)
 */
/* Built with -Wno-deprecated-declarations: this release marks the DSSS frame
 * properties deprecated, but they are still how its generator is set up. */
#include <complex.h>
#include <liquid/liquid.h>
#include <math.h>
#include <sndfile.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define RATE 48000
#define FACTOR 10
#define CARRIER 18500.0f

static int parse_hex(const char* hex, unsigned char* out, unsigned int max) {
  unsigned int n = 0;
  for (; hex[0] && hex[1] && n < max; hex += 2) {
    unsigned int v;
    if (sscanf(hex, "%2x", &v) != 1) return -1;
    out[n++] = (unsigned char)v;
  }
  return (int)n;
}

static int print_payload(unsigned char* header, int header_valid, unsigned char* payload,
                         unsigned int len, int payload_valid, framesyncstats_s stats,
                         void* userdata) {
  (void)header; (void)stats; (void)userdata;
  if (!header_valid || !payload_valid) return 0;
  for (unsigned int i = 0; i < len; ++i) printf("%02x", payload[i]);
  printf("\n");
  return 0;
}

static int encode(int dsss, const char* hex, const char* path) {
  unsigned char payload[64], header[14] = {0};
  const int len = parse_hex(hex, payload, sizeof payload);
  if (len <= 0) { fprintf(stderr, "liquid_peer: bad hex payload\n"); return 1; }
  static float complex base[1 << 20];
  unsigned int n = 0;
  if (dsss) {
    dsssframegenprops_s p = {LIQUID_CRC_32, LIQUID_FEC_NONE, LIQUID_FEC_NONE};
    dsssframegen g = dsssframegen_create(&p);
    dsssframegen_assemble(g, header, payload, (unsigned int)len);
    int done = 0;
    while (!done && n + 2 <= sizeof base / sizeof base[0]) {
      done = dsssframegen_write_samples(g, base + n, 2);
      n += 2;
    }
    dsssframegen_destroy(g);
  } else {
    flexframegenprops_s p;
    flexframegenprops_init_default(&p);
    p.check = LIQUID_CRC_32;
    p.fec0 = LIQUID_FEC_NONE;
    p.fec1 = LIQUID_FEC_HAMMING128;
    p.mod_scheme = LIQUID_MODEM_QPSK;
    flexframegen g = flexframegen_create(&p);
    flexframegen_assemble(g, header, payload, (unsigned int)len);
    int done = 0;
    while (!done && n + 2 <= sizeof base / sizeof base[0]) {
      done = flexframegen_write_samples(g, base + n, 2);
      n += 2;
    }
    flexframegen_destroy(g);
  }
  /* Some trailing zeros flush the interpolator. */
  for (int i = 0; i < 64; ++i) base[n++] = 0;
  firinterp_crcf interp = firinterp_crcf_create_kaiser(FACTOR, 12, 60.0f);
  float* audio = malloc(sizeof(float) * n * FACTOR);
  float complex up[FACTOR];
  float peak = 0;
  for (unsigned int i = 0; i < n; ++i) {
    firinterp_crcf_execute(interp, base[i], up);
    for (int k = 0; k < FACTOR; ++k) {
      const unsigned int t = i * FACTOR + (unsigned int)k;
      const float v = crealf(up[k] * cexpf(I * 2.0f * (float)M_PI * CARRIER * (float)t / RATE));
      audio[t] = v;
      if (fabsf(v) > peak) peak = fabsf(v);
    }
  }
  firinterp_crcf_destroy(interp);
  for (unsigned int t = 0; t < n * FACTOR; ++t) audio[t] *= 0.5f / peak;
  SF_INFO info = {0};
  info.samplerate = RATE;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path, SFM_WRITE, &info);
  if (!f) { fprintf(stderr, "liquid_peer: %s: %s\n", path, sf_strerror(NULL)); return 1; }
  sf_writef_float(f, audio, n * FACTOR);
  sf_close(f);
  free(audio);
  return 0;
}

static int decode(int dsss, const char* path) {
  SF_INFO info = {0};
  SNDFILE* f = sf_open(path, SFM_READ, &info);
  if (!f) { fprintf(stderr, "liquid_peer: %s: %s\n", path, sf_strerror(NULL)); return 1; }
  if (info.samplerate != RATE || info.channels != 1) {
    fprintf(stderr, "liquid_peer: needs mono audio at %d Hz\n", RATE);
    return 1;
  }
  dsssframesync ds = dsss ? dsssframesync_create(print_payload, NULL) : NULL;
  flexframesync fs = dsss ? NULL : flexframesync_create(print_payload, NULL);
  firdecim_crcf decim = firdecim_crcf_create_kaiser(FACTOR, 12, 60.0f);
  float frame[FACTOR * 8];
  float complex mixed[FACTOR];
  long long t = 0;
  for (;;) {
    const sf_count_t got = sf_readf_float(f, frame, FACTOR * 8);
    if (got <= 0) break;
    for (sf_count_t i = 0; i + FACTOR <= got; i += FACTOR) {
      for (int k = 0; k < FACTOR; ++k, ++t) {
        /* 18500 whole cycles per second: the phase restarts every second. */
        mixed[k] = frame[i + k] * cexpf(-I * 2.0f * (float)M_PI * CARRIER * (float)(t % RATE) / RATE);
      }
      float complex y;
      firdecim_crcf_execute(decim, mixed, &y);
      if (dsss) dsssframesync_execute(ds, &y, 1);
      else flexframesync_execute(fs, &y, 1);
    }
  }
  firdecim_crcf_destroy(decim);
  if (ds) dsssframesync_destroy(ds);
  if (fs) flexframesync_destroy(fs);
  sf_close(f);
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 4 && !strcmp(argv[1], "encode") && argc == 5) {
    return encode(!strcmp(argv[2], "dsss"), argv[3], argv[4]);
  }
  if (argc == 4 && !strcmp(argv[1], "decode")) return decode(!strcmp(argv[2], "dsss"), argv[3]);
  fprintf(stderr, "usage: liquid_peer encode dsss|flex HEX out.wav | decode dsss|flex in.wav\n");
  return 2;
}
