#include "data/DataMod.h"

TDataModuleDVS *DataModuleDVS = nullptr;
