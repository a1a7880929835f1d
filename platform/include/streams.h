// The DirectShow filter base classes (link velkstrmbase).
#pragma once

#include "dshow.h"
#include "ks.h"
#include "ksmedia.h"
#include "mmreg.h"

#include "wxutil.h"
#include "combase.h"
#include "mtype.h"
#include "amfilter.h"
#include "ctlutil.h"
#include "transfrm.h"
#include "transip.h"
#include "vtrans.h"
#include "source.h"
#include "renbase.h"
#include "pullpin.h"
#include "outputq.h"
#include "cprop.h"
