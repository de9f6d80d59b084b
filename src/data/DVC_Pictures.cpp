#include "data/DVC_Pictures.h"

TdmPictures *dmPictures = nullptr;
