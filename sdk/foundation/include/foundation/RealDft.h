#pragma once

// Real-input FFT of n points (n a power of two, at least 4), in place.
//  direction +1: a holds n samples; on return a[0] = X(0), a[1] = X(n/2),
//                a[2k], a[2k+1] = Re, Im of X(k) for k = 1 .. n/2-1, with
//                X(k) = sum_j a_j e^(-2 pi i j k / n), unscaled.
//  direction -1: a holds such a spectrum; on return n/2 times the signal.
// ip (2 + sqrt(n/2) ints) and w (5n/4 + 1 floats) are caller-owned tables:
// set ip[0] = 0 before the first call; the tables are built once for the
// largest size seen and serve every smaller size afterwards.
void realDft(int n, int direction, float* a, int* ip, float* w);

// Sizes of the caller-owned tables for an n-point transform.
int realDftIpSize(int n);
int realDftWSize(int n);
