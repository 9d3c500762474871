// Host operating-system types kept in the flash-store object (-1 while
// unsupported or not yet detected). 2, 3, 7, 10 and 13 are not used.
#pragma once

const int REDHAT = 0;     ///< Red Hat, and every Linux host nothing else matches
const int SUSE = 1;
const int XENSERVER = 4;
const int YRL = 5;        ///< the embedded YRL environment ("/VERSION", "/VER_INFO")
const int ESX = 6;        ///< VMware ESX Server 3
const int ESX4 = 8;
const int YRL_NEW = 9;    ///< the newer YRL environment ("/rvq-version")
const int ESX4_1 = 11;
const int CENTOS = 12;
const int ESXi = 14;
