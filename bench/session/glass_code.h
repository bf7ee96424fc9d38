/* The frame code both glass programs agree on: 16 bits and a CRC-8 over them, each bit drawn as a
 * cell and its complement side by side, so a reader compares two neighbours instead of trusting an
 * absolute grey level that lossy video and scaling shift. 24 bits x 2 cells = 8 columns x 6 rows. */
#ifndef GLASS_CODE_H
#define GLASS_CODE_H

#include <stdint.h>

enum { GLASS_COLUMNS = 8, GLASS_ROWS = 6, GLASS_BITS = 24 };

static inline uint8_t glass_crc8(uint16_t code) {
  uint8_t crc = 0;
  const uint8_t bytes[2] = {(uint8_t)(code >> 8), (uint8_t)code};
  for (int i = 0; i < 2; i++) {
    crc ^= bytes[i];
    for (int b = 0; b < 8; b++) crc = (uint8_t)((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

/* Bit i (data bits first, most significant first, then the CRC) as 0 or 1. */
static inline int glass_bit(uint16_t code, int i) {
  const uint32_t word = ((uint32_t)code << 8) | glass_crc8(code);
  return (int)((word >> (GLASS_BITS - 1 - i)) & 1u);
}

/* Column and row of bit i's cell; its complement is the next column. */
static inline void glass_cell(int i, int* column, int* row) {
  *column = (2 * i) % GLASS_COLUMNS;
  *row = (2 * i) / GLASS_COLUMNS;
}

#endif
