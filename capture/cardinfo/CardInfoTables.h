// Size lists that several models share, in the order the models add them.
#pragma once

#include "CardInfo.h"

namespace VelkCapAPI {

// 720x480 to 1920x1080.
inline const ResolutionList kHdSizes = {{720, 480}, {720, 576}, {1280, 720}, {1920, 1080}};

// 640x480 to 1920x1080.
inline const ResolutionList kSdHdSizes = {
    {640, 480}, {720, 480}, {720, 576}, {1280, 720}, {1920, 1080}};

// Computer sizes up to 1920x1080, 1360x768 ahead of 1280x1024.
inline const ResolutionList kVgaSizes = {
    {640, 480},  {720, 480},  {720, 576},  {800, 600},   {1024, 768},
    {1280, 720}, {1280, 768}, {1280, 800}, {1360, 768},  {1280, 1024},
    {1440, 900}, {1680, 1050}, {1920, 1080}};

// The same sizes with 1280x1024 ahead of 1360x768.
inline const ResolutionList kVgaSizesB = {
    {640, 480},  {720, 480},  {720, 576},  {800, 600},   {1024, 768},
    {1280, 720}, {1280, 768}, {1280, 800}, {1280, 1024}, {1360, 768},
    {1440, 900}, {1680, 1050}, {1920, 1080}};

}  // namespace VelkCapAPI
