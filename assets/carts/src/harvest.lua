-- star harvest
-- the kuvo-3 welcome cart
-- catch falling stars, dodge
-- the rocks. z/x (or a pad's
-- a/b buttons) to act.

function _init()
 cartdata("kuvo3_star_harvest")
 hi=dget(0)
 sky={}
 for i=1,40 do
  add(sky,{x=rnd(128),y=rnd(128),v=0.2+rnd(0.9)})
 end
 sel=1
 shake=0
 parts={}
 pops={}
 items={
  {"play",nil},
  {"snake","snake.k3"},
  {"bricks","bricks.k3"}
 }
 goto_title()
end

function goto_title()
 mode="title"
 tt=0
 music(0)
end

function start_game()
 mode="play"
 tt=0
 px,py=60,104
 vx=0
 lives=3
 score=0
 combo=0
 inv=0
 shake=0
 drops={}
 parts={}
 pops={}
 spawn=30
 level=1
 music(4)
 sfx(3)
end

-- input: the arrow keys or a
-- pad's d-pad; buttons 4 and 5
-- are the z and x keys (also c/v
-- and n/m) or a pad's a and b.
function pressed_go()
 return btnp(4) or btnp(5)
end

function _update60()
 tt=(tt+1)%32000
 for s in all(sky) do
  s.y+=s.v*(mode=="play" and 2 or 1)
  if s.y>128 then s.y=0 s.x=rnd(128) end
 end
 if mode=="title" then update_title()
 elseif mode=="play" then update_play()
 else update_over() end
 for p in all(parts) do
  p.x+=p.dx p.y+=p.dy
  p.dy+=0.05
  p.t-=1
  if p.t<0 then del(parts,p) end
 end
 for p in all(pops) do
  p.y-=0.4 p.t-=1
  if p.t<0 then del(pops,p) end
 end
 if shake>0 then shake-=1 end
end

function update_title()
 if btnp(2) then sel=(sel-2)%#items+1 sfx(2) end
 if btnp(3) then sel=sel%#items+1 sfx(2) end
 if pressed_go() and tt>20 then
  local it=items[sel]
  if it[2] then
   music(-1)
   sfx(3)
   -- the pause menu keeps 16
   -- characters of the label
   load(it[2],"back to harvest")
  else
   start_game()
  end
 end
end

function burst(x,y,c,n)
 for i=1,n do
  local a=rnd(1)
  local s=0.5+rnd(1.5)
  add(parts,{x=x,y=y,dx=cos(a)*s,dy=sin(a)*s,t=12+rnd(18),c=c})
 end
end

function update_play()
 -- a little inertia makes the ship feel alive
 local ax=0
 if btn(0) then ax-=0.35 end
 if btn(1) then ax+=0.35 end
 vx=(vx+ax)*0.82
 px=mid(0,px+vx,120)
 if btn(2) then py=max(64,py-1.2) end
 if btn(3) then py=min(118,py+1.2) end
 if inv>0 then inv-=1 end

 spawn-=1
 if spawn<=0 then
  local k=rnd(1)
  local rock=k<0.25+level*0.05
  local d={x=4+rnd(116),y=-8,
   vy=0.6+rnd(0.5)+level*0.12,
   rock=rock,
   big=not rock and rnd(1)<0.08,
   a=rnd(1)}
  add(drops,d)
  spawn=max(8,34-level*3)+rnd(14)
 end

 for d in all(drops) do
  d.y+=d.vy
  d.a+=0.01
  if not d.rock then d.x+=sin(d.a)*0.4 end
  if abs(d.x-px)<7 and abs(d.y-py)<7 then
   if d.rock then
    if inv==0 then hurt() end
    burst(d.x+4,d.y+4,4,10)
   else
    combo+=1
    local v=(d.big and 5 or 1)*min(combo,9)
    score+=v
    add(pops,{x=d.x,y=d.y,t=24,s="+"..v})
    burst(d.x+4,d.y+4,d.big and 12 or 10,8)
    sfx(d.big and 5 or 0)
   end
   del(drops,d)
  elseif d.y>128 then
   if not d.rock then combo=0 end
   del(drops,d)
  end
 end
 level=1+flr(score/60)
end

function hurt()
 lives-=1
 combo=0
 inv=90
 shake=12
 sfx(1)
 burst(px+4,py+4,8,24)
 if lives<=0 then
  mode="over"
  tt=0
  music(-1)
  sfx(4)
  if score>hi then
   hi=score
   dset(0,hi)
   newhi=true
  else
   newhi=false
  end
 end
end

function update_over()
 if tt>45 and pressed_go() then goto_title() end
end

-- drawing

function draw_sky()
 for s in all(sky) do
  local c=s.v>0.8 and 7 or (s.v>0.5 and 6 or 5)
  pset(s.x,s.y,c)
 end
end

function draw_planet(x,y,r)
 circfill(x,y,r,2)
 circfill(x-3,y-3,r-3,14)
 for i=-r,r,5 do
  line(x-sqrt(max(0,r*r-i*i)),y+i,x+sqrt(max(0,r*r-i*i)),y+i,8)
 end
 circ(x,y,r+6,13)
end

function shadowed(s,x,y,c)
 print(s,x+1,y+1,1)
 print(s,x,y,c)
end

function centre(s,y,c)
 shadowed(s,64-#s*2,y,c)
end

function draw_title()
 draw_planet(100,30,14)
 -- the title bobs on a slow wave
 local y=26+sin(tt/120)*2
 rectfill(14,y-4,113,y+14,1)
 rect(14,y-4,113,y+14,12)
 for i=0,2 do
  spr(2,18+i*10,y+1+sin(tt/40+i/3)*2)
 end
 print("star harvest",52,y+3,10)
 print("star harvest",52,y+2,7)
 for i,it in ipairs(items) do
  local yy=64+i*10
  local c=i==sel and 10 or 6
  if i==sel then
   spr(1,30+sin(tt/30)*2,yy-2)
  end
  print(it[1],44,yy,c)
 end
 print("hi "..hi,4,120,13)
 if tt%60<40 then
  print("z/x or pad a/b",70,120,6)
 end
end

function draw_play()
 for d in all(drops) do
  if d.rock then
   spr(3,d.x,d.y)
  elseif d.big then
   spr(5,d.x,d.y)
  else
   spr(2,d.x,d.y)
  end
 end
 if inv==0 or tt%6<3 then
  spr(1,px,py)
  -- engine flame
  if tt%4<2 then pset(px+3,py+8,9) pset(px+4,py+8,10)
  else pset(px+3,py+8,8) pset(px+4,py+9,9) end
 end
 rectfill(0,0,127,8,1)
 print("score "..score,2,2,7)
 if combo>1 then print("x"..min(combo,9),60,2,10) end
 for i=1,lives do spr(4,118-(i-1)*9,1) end
end

function draw_over()
 draw_play()
 rectfill(24,44,103,84,0)
 rect(24,44,103,84,8)
 centre("game over",50,8)
 centre("score "..score,62,7)
 if newhi and tt%20<14 then centre("new best!",72,10)
 else centre("best "..hi,72,6) end
end

function _draw()
 cls(0)
 if shake>0 then camera(rnd(3)-1,rnd(3)-1) else camera() end
 draw_sky()
 if mode=="title" then draw_title()
 elseif mode=="play" then draw_play()
 else draw_over() end
 for p in all(parts) do pset(p.x,p.y,p.c) end
 for p in all(pops) do print(p.s,p.x,p.y,p.t%4<2 and 10 or 7) end
end
