// Utility library: everything in one include.
#pragma once

#include "cu/cufilename.h"
#include "cu/culist.h"
#include "cu/cumodule.h"
#include "cu/custring.h"
#include "cu/custringlist.h"
#include "cu/filecompare.h"
#include "cu/fileattributes.h"
#include "cu/folders.h"
#include "cu/libload.h"
#include "cu/listtext.h"
#include "cu/msghandler.h"
#include "cu/osversion.h"
#include "cu/paths.h"
#include "cu/profile.h"
#include "cu/texthelpers.h"
#include "cu/uniqueid.h"
