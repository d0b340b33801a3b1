#pragma once

namespace ktv {

class PlayerDataManager {
public:
    static PlayerDataManager* Instance();
};

}  // namespace ktv
