#include "batch/deid/profile.h"

std::string_view ActionName(TDeidAction action) {
  switch (action) {
    case TDeidAction::Remove: return "remove";
    case TDeidAction::Blank: return "blank";
    case TDeidAction::Pseudonym: return "pseudonym";
    case TDeidAction::Year: return "year";
    case TDeidAction::Shift: return "shift";
    case TDeidAction::Keep: return "keep";
  }
  return "keep";
}
