// Reads one JSON document on standard input, turns it into a data object with the factory
// and prints "null", or the object's kind number and node name on one line and then the
// document that the object's toJson writes (nothing for the error object, which has none).
#include <iostream>
#include <iterator>
#include <string>

#include "qo_json_obj.h"
#include "qo_json_obj_visit.h"

int main() {
    const std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    QoJsonObjFactory factory;
    std::shared_ptr<qoJsonObj> obj = factory.makeObj(text);
    if (!obj) {
        std::cout << "null\n";
        return 0;
    }
    std::cout << static_cast<int>(obj->objType) << ' ' << obj->getJsonWord() << '\n';
    std::string document;
    if (qo_json_obj_visit(*obj, [&document](auto& object) { object.toJson(document); })) {
        std::cout << document << '\n';
    }
    return 0;
}
