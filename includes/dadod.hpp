#pragma once

#include "../lib/dadod/dadod.hpp"
