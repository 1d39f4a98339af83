// lumaro-device: a terminal simulator and load generator for a Lumaro host.
#include <device/DeviceCommand.h>

int main(int argc, char** argv) {
    return RunDeviceCommand(argc, argv, stdout, stderr);
}
