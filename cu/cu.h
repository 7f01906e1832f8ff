// Utility library: everything in one include.
#pragma once

#include "cu/cufilename.h"
#include "cu/culist.h"
#include "cu/cumodule.h"
#include "cu/custring.h"
#include "cu/custringlist.h"
#include "cu/fileattributes.h"
#include "cu/listtext.h"
#include "cu/uniqueid.h"
