// The mathematical functions the engine calls on Linux (see math.cpp); the
// configuration of the engine names them in place of the C library's.
#pragma once

#if defined(__cplusplus)
extern "C" {
#endif

// C names, as the engine's configuration spells them.
// NOLINTBEGIN(readability-identifier-naming)
double tarnwick_fmod(double x, double y);
double tarnwick_sqrt(double x);
double tarnwick_acos(double x);
double tarnwick_asin(double x);
double tarnwick_atan(double x);
double tarnwick_sin(double x);
double tarnwick_cos(double x);
double tarnwick_tan(double x);
double tarnwick_exp(double x);
double tarnwick_log(double x);
double tarnwick_cbrt(double x);
double tarnwick_log2(double x);
double tarnwick_log10(double x);
double tarnwick_atan2(double y, double x);
double tarnwick_pow(double x, double y);
// NOLINTEND(readability-identifier-naming)

#if defined(__cplusplus)
}
#endif
