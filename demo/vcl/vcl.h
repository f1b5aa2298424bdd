// The window layer: a small set of VCL-style components over Qt Widgets.
#pragma once

#include "ComCtrls.h"
#include "Controls.h"
#include "Cursors.h"
#include "Dialogs.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "Grids.h"
#include "InputHold.h"
#include "StdCtrls.h"
#include "SysUtils.h"
