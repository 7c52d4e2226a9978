#pragma once
// The PC's serial (COM) ports, by name ("COM1", "COM2"...). On Windows a port is
// opened as "COM%d"; here the ports are the entries of one directory, named by
// KV3_COM_DIR: the port COM<n> exists when that directory holds an entry of that
// name (a device, or a link to a pseudo-terminal, as a virtual COM port tool makes
// them). Without KV3_COM_DIR the PC has no ports.
//
// A port that exists is never free, whether or not a program holds it open: only
// a name with no port behind it can be given to a new virtual COM port.

#include <string>

class ComPorts {
public:
    virtual ~ComPorts() = default;
    /// True when a port of that name exists on this PC.
    virtual bool exists(const std::string& name) = 0;
};

/// The ports of this PC: the entries of a directory (KV3_COM_DIR when none is given).
class DirectoryComPorts : public ComPorts {
public:
    DirectoryComPorts();
    explicit DirectoryComPorts(std::string directory);
    bool exists(const std::string& name) override;

private:
    std::string directory_;
    bool fromEnvironment_ = false;
};
