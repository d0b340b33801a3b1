#include "catalogue/SongDataManager.h"

#include "app/Services.h"

namespace ktv {

SongDataManager* SongDataManager::Instance() { return Services::Current().songDataManager.get(); }

}  // namespace ktv
