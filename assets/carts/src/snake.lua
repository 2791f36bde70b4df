-- snake
-- eat the fruit, grow, and
-- never bite your own tail.

function _init()
 cartdata("kuvo3_snake")
 best=dget(0)
 new_game()
end

function new_game()
 body={{x=8,y=8},{x=7,y=8},{x=6,y=8}}
 dir=1
 want=1
 grow=0
 tick=0
 speed=6
 dead=false
 score=0
 place_fruit()
end

function place_fruit()
 repeat
  fx=flr(rnd(16)) fy=1+flr(rnd(15))
  local hit=false
  for b in all(body) do
   if b.x==fx and b.y==fy then hit=true end
  end
 until not hit
end

-- 0 left 1 right 2 up 3 down
dx={[0]=-1,1,0,0}
dy={[0]=0,0,-1,1}

function _update()
 if dead then
  if btnp(4) or btnp(5) then new_game() end
  return
 end
 for b=0,3 do
  -- no turning straight back
  if btnp(b) and flr(b/2)~=flr(dir/2) then want=b end
 end
 tick+=1
 if tick<speed then return end
 tick=0
 dir=want
 local h=body[1]
 local n={x=(h.x+dx[dir])%16,y=h.y+dy[dir]}
 if n.y<1 then n.y=15 end
 if n.y>15 then n.y=1 end
 for b in all(body) do
  if b.x==n.x and b.y==n.y then
   dead=true
   sfx(1)
   if score>best then best=score dset(0,best) end
   return
  end
 end
 push_front(body,n)
 if n.x==fx and n.y==fy then
  grow+=2
  score+=1
  speed=max(2,6-flr(score/5))
  sfx(0)
  place_fruit()
 end
 if grow>0 then grow-=1 else deli(body) end
end

-- the head goes in front
function push_front(c,v)
 for i=#c,1,-1 do c[i+1]=c[i] end
 c[1]=v
end

function deli(c)
 c[#c]=nil
end

function _draw()
 cls(3)
 rectfill(0,0,127,7,1)
 print("snake  "..score,2,1,7)
 print("best "..best,88,1,6)
 for y=1,15 do
  for x=0,15 do
   if (x+y)%2==0 then rectfill(x*8,y*8,x*8+7,y*8+7,11) end
  end
 end
 spr(2,fx*8,fy*8)
 for i=#body,1,-1 do
  local b=body[i]
  spr(i==1 and 1 or 3,b.x*8,b.y*8)
 end
 if dead then
  rectfill(28,52,99,76,0)
  rect(28,52,99,76,8)
  print("bitten!",50,56,8)
  print("z/x: again",44,66,7)
 end
end
