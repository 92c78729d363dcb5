/* The yardstick of the command-line benchmark: what a plain C program does with the DATA of
 * a list-mode file when it knows the layout beforehand. It reads the DATA with read() into a
 * 1 MiB buffer and either computes every parameter's minimum, maximum and mean (NaN left
 * out), or prints every value with printf("%.9g") through stdio, one event a line.
 *
 *   plain_loop stats|print f32le|i16be|p10 FILE DATA_OFFSET EVENTS PARAMETERS
 *
 * f32le: 32-bit floats, least significant byte first; i16be: 16-bit unsigned integers, most
 * significant byte first; p10: 10-bit unsigned integers packed most significant bit first,
 * events a whole number of bytes long. */
#include <fcntl.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kBufferBytes = 1 << 20, kMaxParameters = 64 };

typedef enum { kFloat32Little, kInt16Big, kPacked10 } TFormat;

static int EventBytes(TFormat format, int parameters) {
  switch (format) {
    case kFloat32Little: return 4 * parameters;
    case kInt16Big: return 2 * parameters;
    case kPacked10: return (10 * parameters + 7) / 8;
  }
  return 0;
}

static inline float ValueAt(TFormat format, const unsigned char* event, int p) {
  switch (format) {
    case kFloat32Little: {
      float value;
      memcpy(&value, event + 4 * p, sizeof value);
      return value;
    }
    case kInt16Big: return (float)((event[2 * p] << 8) | event[2 * p + 1]);
    case kPacked10: {
      const int bit = 10 * p;
      const unsigned window = ((unsigned)event[bit / 8] << 8) | event[bit / 8 + 1];
      return (float)((window >> (6 - bit % 8)) & 0x3FFU);
    }
  }
  return 0.0f;
}

typedef struct {
  float Minimum[kMaxParameters], Maximum[kMaxParameters];
  double Sum[kMaxParameters];
  long long Count[kMaxParameters];
} TStats;

/* Inlined with a constant format, so that each format gets a loop of its own. */
static inline void SummariseEvents(TFormat format, const unsigned char* bytes, size_t events, int eventBytes,
                                   int parameters, TStats* stats) {
  for (size_t e = 0; e < events; ++e) {
    for (int p = 0; p < parameters; ++p) {
      const float value = ValueAt(format, bytes + e * (size_t)eventBytes, p);
      if (isnan(value)) continue;
      stats->Minimum[p] = value < stats->Minimum[p] ? value : stats->Minimum[p];
      stats->Maximum[p] = value > stats->Maximum[p] ? value : stats->Maximum[p];
      stats->Sum[p] += value;
      ++stats->Count[p];
    }
  }
}

static void PrintEvents(TFormat format, const unsigned char* bytes, size_t events, int eventBytes, int parameters) {
  for (size_t e = 0; e < events; ++e) {
    for (int p = 0; p < parameters; ++p) {
      printf(p + 1 < parameters ? "%.9g\t" : "%.9g\n", (double)ValueAt(format, bytes + e * (size_t)eventBytes, p));
    }
  }
}

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: plain_loop stats|print f32le|i16be|p10 FILE DATA_OFFSET EVENTS PARAMETERS\n");
    return 2;
  }
  const int print = strcmp(argv[1], "print") == 0;
  const TFormat format = strcmp(argv[2], "f32le") == 0 ? kFloat32Little
                         : strcmp(argv[2], "i16be") == 0 ? kInt16Big
                                                         : kPacked10;
  const long long offset = atoll(argv[4]);
  const long long events = atoll(argv[5]);
  const int parameters = atoi(argv[6]);
  if (parameters < 1 || parameters > kMaxParameters) return 2;
  const int eventBytes = EventBytes(format, parameters);

  const int fd = open(argv[3], O_RDONLY);
  if (fd < 0 || lseek(fd, (off_t)offset, SEEK_SET) != (off_t)offset) {
    perror(argv[3]);
    return 1;
  }
  unsigned char* buffer = malloc(kBufferBytes);
  TStats stats;
  for (int p = 0; p < parameters; ++p) {
    stats.Minimum[p] = INFINITY;
    stats.Maximum[p] = -INFINITY;
    stats.Sum[p] = 0.0;
    stats.Count[p] = 0;
  }

  long long event = 0;
  size_t held = 0;
  while (event < events && buffer) {
    const ssize_t got = read(fd, buffer + held, kBufferBytes - held);
    if (got <= 0) break;
    held += (size_t)got;
    size_t whole = held / (size_t)eventBytes;
    if ((long long)whole > events - event) whole = (size_t)(events - event);
    if (print) {
      PrintEvents(format, buffer, whole, eventBytes, parameters);
    } else if (format == kFloat32Little) {
      SummariseEvents(kFloat32Little, buffer, whole, eventBytes, parameters, &stats);
    } else if (format == kInt16Big) {
      SummariseEvents(kInt16Big, buffer, whole, eventBytes, parameters, &stats);
    } else {
      SummariseEvents(kPacked10, buffer, whole, eventBytes, parameters, &stats);
    }
    event += (long long)whole;
    const size_t used = whole * (size_t)eventBytes;
    memmove(buffer, buffer + used, held - used);
    held -= used;
  }
  if (!print) {
    for (int p = 0; p < parameters; ++p) {
      printf("%d\t%.9g\t%.9g\t%.17g\n", p + 1, (double)stats.Minimum[p], (double)stats.Maximum[p],
             stats.Sum[p] / (double)stats.Count[p]);
    }
  }
  free(buffer);
  close(fd);
  return event == events ? 0 : 1;
}
