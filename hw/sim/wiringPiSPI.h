// Stand-in for wiringPi's SPI calls: set-up and full-duplex transfer.
#pragma once

int wiringPiSPISetup(int channel, int speed);
int wiringPiSPIDataRW(int channel, unsigned char *data, int len);
