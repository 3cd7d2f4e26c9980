#include "MorvexUI/App/LocalizedText.h"
