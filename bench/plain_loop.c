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

static float ValueAt(TFormat format, const unsigned char* event, int p) {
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
  float minimum[kMaxParameters], maximum[kMaxParameters];
  double sum[kMaxParameters];
  long long count[kMaxParameters];
  for (int p = 0; p < parameters; ++p) {
    minimum[p] = INFINITY;
    maximum[p] = -INFINITY;
    sum[p] = 0.0;
    count[p] = 0;
  }

  long long event = 0;
  size_t held = 0;
  while (event < events) {
    const ssize_t got = read(fd, buffer + held, kBufferBytes - held);
    if (got <= 0) break;
    held += (size_t)got;
    size_t at = 0;
    for (; at + (size_t)eventBytes <= held && event < events; at += (size_t)eventBytes, ++event) {
      const unsigned char* bytes = buffer + at;
      for (int p = 0; p < parameters; ++p) {
        const float value = ValueAt(format, bytes, p);
        if (print) {
          printf(p + 1 < parameters ? "%.9g\t" : "%.9g\n", (double)value);
        } else if (!isnan(value)) {
          if (value < minimum[p]) minimum[p] = value;
          if (value > maximum[p]) maximum[p] = value;
          sum[p] += value;
          ++count[p];
        }
      }
    }
    memmove(buffer, buffer + at, held - at);
    held -= at;
  }
  if (!print) {
    for (int p = 0; p < parameters; ++p) {
      printf("%d\t%.9g\t%.9g\t%.17g\n", p, (double)minimum[p], (double)maximum[p], sum[p] / (double)count[p]);
    }
  }
  free(buffer);
  close(fd);
  return event == events ? 0 : 1;
}
