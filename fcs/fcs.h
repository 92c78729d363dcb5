// The FCS library: include this one header to open, read, decode and write FCS files.
#pragma once

#include "fcs/dataset.h"
#include "fcs/errors.h"
#include "fcs/eventreader.h"
#include "fcs/fcstream.h"
#include "fcs/header.h"
#include "fcs/nametable.h"
#include "fcs/reporter.h"
#include "fcs/pretext.h"
#include "fcs/provenance.h"
#include "fcs/save.h"
#include "fcs/spillover.h"
#include "fcs/text.h"
#include "fcs/writer.h"
