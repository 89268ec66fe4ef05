// Constants of the adapter's wire protocol, both directions.
#pragma once

#include "protocol/wire_format.h"
