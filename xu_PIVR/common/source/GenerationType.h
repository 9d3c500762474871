// The server generation, read once from the controller and kept for the rest
// of the process: -1 not read, 0 older than GenTal (also when the query
// failed), 1 GenTal, 2 GenRom, 3 GenPyx, 4 GenSol, 5 GenHub, 6 GenKet.
#pragma once

extern int GenerationType;
