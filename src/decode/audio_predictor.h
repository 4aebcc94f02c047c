// The adaptive predictor of the audio filter. Each channel predicts its next
// byte from the last value and three orders of differences, weighted by
// K1..K3; every 32 bytes the weight whose change would have cut the summed
// error most moves by one step within -16..16. The module's routine and the
// packer's forward transform share this one model, so both sides stay in step.
#pragma once

#include <stdint.h>
#include <string.h>

struct AudioPredictor {
  uint32_t Prev = 0;
  uint32_t Dif[7] = {};
  int32_t Delta = 0, D1 = 0, D2 = 0, D3 = 0, K1 = 0, K2 = 0, K3 = 0;
  uint32_t Count = 0;

  // The predicted byte of the next position.
  uint32_t Predict() {
    D3 = D2;
    D2 = Delta - D1;
    D1 = Delta;
    const uint32_t sum = 8 * Prev + uint32_t(K1) * uint32_t(D1) + uint32_t(K2) * uint32_t(D2) +
                         uint32_t(K3) * uint32_t(D3);
    return (sum >> 3) & 0xFF;
  }

  // Learns from this position's coded difference `b` and decoded value `v`.
  void Update(uint32_t b, uint32_t v) {
    Delta = int8_t(uint8_t(v - Prev));
    Prev = v;
    const int32_t e = int32_t(int8_t(uint8_t(b))) * 8;
    Dif[0] += uint32_t(Abs(e));
    Dif[1] += uint32_t(Abs(e - D1));
    Dif[2] += uint32_t(Abs(e + D1));
    Dif[3] += uint32_t(Abs(e - D2));
    Dif[4] += uint32_t(Abs(e + D2));
    Dif[5] += uint32_t(Abs(e - D3));
    Dif[6] += uint32_t(Abs(e + D3));
    if (Count % 32 == 0) {
      int best = 0;
      for (int j = 1; j < 7; j++)
        if (Dif[j] < Dif[best]) best = j;
      memset(Dif, 0, sizeof(Dif));
      switch (best) {
        case 1:
          if (K1 >= -16) K1--;
          break;
        case 2:
          if (K1 <= 15) K1++;
          break;
        case 3:
          if (K2 >= -16) K2--;
          break;
        case 4:
          if (K2 <= 15) K2++;
          break;
        case 5:
          if (K3 >= -16) K3--;
          break;
        case 6:
          if (K3 <= 15) K3++;
          break;
        default:
          break;
      }
    }
    Count++;
  }

 private:
  static int32_t Abs(int32_t v) { return v < 0 ? -v : v; }
};
