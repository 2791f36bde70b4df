// Stand-in for the wiringPi GPIO calls kuvo3 makes, for machines without the
// library or the pins. See hwsim.h for how a test observes and steers it.
#pragma once

#define INPUT 0
#define OUTPUT 1
#define LOW 0
#define HIGH 1

int wiringPiSetup(void);
void pinMode(int pin, int mode);
void digitalWrite(int pin, int value);
int digitalRead(int pin);
void delayMicroseconds(unsigned int us);
