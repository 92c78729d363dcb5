#pragma once

// Exchanges two values.
void Swap(double& a, double& b);
