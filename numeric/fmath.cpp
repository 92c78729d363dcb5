/*
 * Swaps two doubles in place through the references it is given.
 */
#include "numeric/fmath.h"

#include <utility>

void Swap(double& a, double& b) { std::swap(a, b); }
