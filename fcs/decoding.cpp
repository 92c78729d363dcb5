// Event decoding: filled in with the DATA segment decoder.
#include "fcs/dataset.h"
#include "fcs/errors.h"

TMatrix TDataSet::GetRawData() { return {}; }

TSingleVector TDataSet::GetNextCell() { throw EFCSError("Event decoding is not available yet"); }

float TDataSet::GetNextValue(int32_t) { throw EFCSError("Event decoding is not available yet"); }

uint32_t TDataSet::GetNextIntValue(int32_t) { throw EFCSError("Event decoding is not available yet"); }

uint32_t TFCStream::ReadUB(int32_t) { throw EFCSError("Event decoding is not available yet"); }

bool TFCStream::GetBit() { throw EFCSError("Event decoding is not available yet"); }
