// A point's position: what the object-file reader yields, the registry's slots hold and the
// handlers pass between them.
#pragma once

struct Position {
  double x, y, z;
};
