#pragma once

namespace ktv {

class GameManager {
public:
    static GameManager* Instance();
};

}  // namespace ktv
