// A name-layer file that reaches up into the plans: the layers check must refuse it.
#include "batch/plan/plan.h"
