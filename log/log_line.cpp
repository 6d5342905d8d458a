#include "log/log_line.h"

#include <iostream>

#include "host/sml.h"

namespace mirrel {

void writeModLogLine(std::string header, const std::string& message) {
    using SML::Utility::ConsoleColor;
    using SML::Utility::logFile;
    using SML::Utility::LogType;

    SML::Utility::writeHeader(header, LogType::ModMessage);
    SML::Utility::setConsoleColor(ConsoleColor::Blue);
    std::cout << message;
    logFile << message;
    logFile.flush();
    SML::Utility::log(LogType::ModMessage);
    std::cout << std::endl;
    logFile << std::endl;
    logFile.flush();
    SML::Utility::setConsoleColor(ConsoleColor::Yellow);
}

}  // namespace mirrel
