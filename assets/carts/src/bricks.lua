-- bricks
-- keep the ball up and clear
-- the wall.

function _init()
 new_game()
end

function new_game()
 lives=3
 score=0
 round=1
 build()
end

function build()
 bricks={}
 for r=0,5 do
  for c=0,9 do
   add(bricks,{x=4+c*12,y=16+r*6,c=8+r%6})
  end
 end
 serve()
end

function serve()
 padx=52
 bx,by=64,100
 bdx,bdy=0.8,-1.4
 stuck=true
end

function _update60()
 if lives<=0 then
  if btnp(4) or btnp(5) then new_game() end
  return
 end
 if btn(0) then padx-=2.4 end
 if btn(1) then padx+=2.4 end
 padx=mid(0,padx,104)
 if stuck then
  bx=padx+12 by=100
  if btnp(4) or btnp(5) then stuck=false sfx(2) end
  return
 end
 bx+=bdx by+=bdy
 if bx<2 or bx>125 then bdx=-bdx bx=mid(2,bx,125) sfx(0) end
 if by<10 then bdy=-bdy by=10 sfx(0) end
 if by>=102 and by<=106 and bx>=padx and bx<=padx+24 and bdy>0 then
  bdy=-bdy
  -- where the ball lands on the bat steers it; never straight
  -- up, or it could bounce in a one-brick gap for ever
  local d=(bx-(padx+12))/6
  if abs(d)<0.4 then
   d=(d<0 or (d==0 and bdx<0)) and -0.4 or 0.4
  end
  bdx=d
  sfx(0)
 end
 for b in all(bricks) do
  if bx>=b.x and bx<=b.x+10 and by>=b.y and by<=b.y+4 then
   del(bricks,b)
   bdy=-bdy
   score+=10
   sfx(1)
   break
  end
 end
 if #bricks==0 then
  round+=1
  build()
 end
 if by>128 then
  lives-=1
  sfx(3)
  serve()
 end
end

function _draw()
 cls(1)
 print("score "..score,2,2,7)
 print("round "..round,52,2,6)
 for i=1,lives do circfill(124-(i-1)*6,4,2,8) end
 for b in all(bricks) do
  rectfill(b.x,b.y,b.x+10,b.y+4,b.c)
  line(b.x,b.y+4,b.x+10,b.y+4,b.c-6)
 end
 rectfill(padx,104,padx+24,107,7)
 line(padx+1,108,padx+23,108,5)
 circfill(bx,by,2,10)
 if stuck and lives>0 then print("z/x to serve",40,80,7) end
 if lives<=0 then
  print("game over",46,60,8)
  print("z/x: again",44,70,7)
 end
end
